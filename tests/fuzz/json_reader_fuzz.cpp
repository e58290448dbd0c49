// The fast JSON reader against nlohmann::json::parse: the same texts accepted, and an object's
// members handed over with the keys and values the reference reader gives them. The bounded parse
// of JSON from outside too: the reference's texts within the depth bound, with the same values.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/json.hpp"
#include "core/browser/json_reader.hpp"
#include "tests/fuzz/check.hpp"
#include "tests/fuzz/json_oracle.hpp"

using nlohmann::json;

namespace {

// The top-level object read member by member; a later member of a name replaces an earlier one.
bool members(std::string_view text, std::map<std::string, json>& out) {
  ferrow_core::json_reader::JsonReader reader(text);
  const bool read = reader.object([&](std::string_view key) {
    std::string_view raw;
    if (!reader.value_text(raw)) return false;
    auto value = json::parse(raw, nullptr, false);
    fuzz::check(!value.is_discarded(), "a member's text is JSON by itself");
    out.insert_or_assign(std::string(key), std::move(value));
    return true;
  });
  return read && reader.at_end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json reference;
  const bool expected = fuzz::reference_accepts(text, reference);

  ferrow_core::json_reader::JsonReader reader(text);
  const bool accepted = reader.skip_value() && reader.at_end();
  fuzz::check(accepted == expected, expected ? "the reader refuses a text nlohmann accepts"
                                             : "the reader accepts a text nlohmann refuses");

  const auto bounded = ferrow_core::parse_json(text);
  const bool within = expected && fuzz::nesting_depth(text) <= fuzz::json_depth_bound;
  fuzz::check(bounded.has_value() == within, within ? "the bounded parse refuses a text within the bounds"
                                                    : "the bounded parse accepts a text past the bounds");
  fuzz::check(!bounded || *bounded == reference, "the bounded parse gives nlohmann's value");
  if (!expected || !reference.is_object()) return 0;

  std::map<std::string, json> read;
  fuzz::check(members(text, read), "an object's members read one by one");
  fuzz::check(json(read) == reference, "the members read are the reference reader's members");
  return 0;
}
