#pragma once
// Small text helpers of the routes, pages and demo parts.
#include <cstddef>
#include <string>
#include <string_view>

namespace duskreel_service {

std::string ascii_lower(std::string_view s);
std::string trim(std::string_view s);
// Percent-encoding of a URI component (unreserved characters kept).
std::string uri_component(std::string_view s);
// Escapes &, <, >, " and ' for HTML and SVG text and attribute values.
std::string escape_markup(std::string_view s);
// Number of Unicode scalar values in UTF-8 text.
std::size_t utf8_length(std::string_view s);

}  // namespace duskreel_service
