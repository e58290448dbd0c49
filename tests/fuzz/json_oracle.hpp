#pragma once
// The reference the JSON-reading targets are held against: nlohmann::json::parse, with two facts
// of the program's own rules on JSON from outside.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/json.hpp"

namespace fuzz {

// How deep the program lets JSON from outside nest; deeper texts are refused.
inline constexpr int json_depth_bound = ferrow_core::max_json_depth;

// The reference reader stops at a NUL byte as if the text ended there; JSON has no place for one
// outside a string, and none inside a string either, so a text holding one is never JSON.
inline bool reference_accepts(std::string_view text, nlohmann::json& value) {
  value = nlohmann::json::parse(text, nullptr, false);
  return !value.is_discarded() && text.find('\0') == std::string_view::npos;
}

// The deepest nesting of arrays and objects in the text, strings skipped.
inline int nesting_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace fuzz
