/*
 * Parses outside JSON after two cheap scans, for NUL bytes and for nesting, so that over-deep text
 * is refused before the library builds any value from it.
 */
#include "core/base/json.hpp"

#include <fmt/format.h>

namespace ferrow_core {

bool nesting_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so the quote in "a\"[" does not end the string and its
      // bracket is not counted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      // With max_depth 1, "[[" reaches depth 2 and fails.
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

tl::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return tl::unexpected(std::string("the JSON holds a NUL byte"));
  if (!nesting_within(text, max_json_depth))
    return tl::unexpected(fmt::format("the JSON nests deeper than {} levels", max_json_depth));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

}  // namespace ferrow_core
