/*
 * Keeps window placements in memory by label and mirrors them to a JSON file. The constructor
 * loads what it can validate, get reads only memory, and each put rewrites the whole file. Write
 * failures are not reported; the value stays in memory and goes out with the next successful put.
 */
#include "core/backends/gtk/gtk_placement.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/json.hpp"

namespace ferrow_core::platform::gtk {
namespace {

using nlohmann::json;

// Sizes outside this range are damage, not a user's choice.
constexpr int max_extent = 32768;

std::optional<int> coordinate(const json& value, const char* key) {
  const auto it = value.find(key);
  if (it == value.end() || !it->is_number_integer()) return std::nullopt;
  // Read as a wide integer so that the range is tested before narrowing to int: 40000 is refused,
  // -200 is kept. Fractions such as 12.5 were turned away above.
  const auto number = it->get<long long>();
  if (number < -max_extent || number > max_extent) return std::nullopt;
  return static_cast<int>(number);
}

std::optional<Placement> parse(const json& value) {
  if (!value.is_object()) return std::nullopt;
  Placement placement;
  const auto width = coordinate(value, "width");
  const auto height = coordinate(value, "height");
  // Zero and negative numbers are valid coordinates but not valid sizes; without a usable size the
  // whole entry is dropped.
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  placement.width = *width;
  placement.height = *height;
  placement.x = coordinate(value, "x");
  placement.y = coordinate(value, "y");
  // A position counts only as a pair: an entry with x 10 and no y keeps its size and loses x.
  if (!placement.x || !placement.y) placement.x = placement.y = std::nullopt;
  return placement;
}

}  // namespace

PlacementStore::PlacementStore(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  // Unreadable JSON becomes a discarded value, which is not an object, so the store starts empty.
  const auto document = parse_json(text.str()).value_or(json(json::value_t::discarded));
  if (!document.is_object()) return;
  for (const auto& [label, value] : document.items()) {
    // Entries are judged one by one, so a damaged one does not cost the others.
    if (auto placement = parse(value)) placements_[label] = *placement;
  }
}

std::optional<Placement> PlacementStore::get(const std::string& label) const {
  const auto it = placements_.find(label);
  if (it == placements_.end()) return std::nullopt;
  return it->second;
}

void PlacementStore::put(const std::string& label, const Placement& placement) {
  placements_[label] = placement;
  write();
}

void PlacementStore::write() const {
  std::error_code error;
  if (!std::filesystem::is_directory(file_.parent_path(), error)) return;
  json document = json::object();
  for (const auto& [label, placement] : placements_) {
    json entry = {{"width", placement.width}, {"height", placement.height}};
    if (placement.x && placement.y) {
      entry["x"] = *placement.x;
      entry["y"] = *placement.y;
    }
    document[label] = entry;
  }
  // Written beside the file and renamed over it, so a crash never leaves half a file.
  auto temporary = file_;
  // A name in the same folder keeps both files on one file system, which the rename needs.
  temporary += ".tmp";
  {
    // The inner block closes the stream, and so flushes it, before the rename. Both early returns
    // leave the previous file in place.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << document.dump(2) << '\n';
    if (!out) return;
  }
  std::filesystem::rename(temporary, file_, error);
  // A failed rename leaves the old file as it was; only the temporary one is removed.
  if (error) std::filesystem::remove(temporary, error);
}

}  // namespace ferrow_core::platform::gtk
