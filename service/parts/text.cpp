/*
 * Builds a new string, or a count, from a view of the input, one byte at a time. No helper
 * consults the C locale or keeps state, so results are the same on every machine and workers can
 * call them at the same time.
 */
#include "service/parts/text.hpp"

#include <algorithm>

namespace duskreel_service {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Bytes outside A to Z are copied as they are, which keeps multi-byte UTF-8 letters intact.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return out;
}

std::string trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string uri_component(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that `c >> 4` is a valid index for bytes above 0x7F. "a b/é" becomes
  // "a%20b%2F%C3%A9".
  for (unsigned char c : s) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string escape_markup(std::string_view s) {
  std::string out;
  // One pass over the input, so the & of an added entity is not escaped again.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Counts the bytes that are not continuation bytes (10xxxxxx): "é" is C3 A9 and counts as 1. The
// text is not validated.
std::size_t utf8_length(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace duskreel_service
