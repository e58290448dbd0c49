#pragma once
// JSON from outside the program (a page, the service, a file on disk). Nesting is bounded: the
// library copies and prints values recursively, so a deep enough text would overflow the stack.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace ferrow_core {

inline constexpr int max_json_depth = 256;

// One JSON value and nothing after it but white space; a NUL byte anywhere is refused.
tl::expected<nlohmann::json, std::string> parse_json(std::string_view text);

// Whether the arrays and objects of the text nest at most max_depth deep (strings are skipped;
// the text need not be valid JSON).
bool nesting_within(std::string_view text, int max_depth);

}  // namespace ferrow_core
