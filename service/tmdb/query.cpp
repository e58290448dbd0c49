/*
 * Joins a path with its query, passing names and values alike through the byte encoder, so "&" in
 * a value arrives as %26 and cannot start another pair.
 */
#include "service/tmdb/query.hpp"

#include <fmt/format.h>

namespace duskreel_service::tmdb {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Bytes are read as unsigned so that UTF-8 above 0x7F formats as two hex digits: "é" gives
  // %C3%A9.
  for (const unsigned char c : text) {
    if (unreserved(c))
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string with_query(std::string path, const Params& params) {
  char separator = '?';
  for (const auto& [name, value] : params) {
    path += separator;
    path += percent_encode(name);
    path += '=';
    path += percent_encode(value);
    separator = '&';
  }
  return path;
}

}  // namespace duskreel_service::tmdb
