/*
 * Walks bytes as UTF-8 one sequence at a time, through a shared decoder that reports 0 for
 * anything malformed; callers then step over a single byte and go on. The redaction of `t` values
 * and the code point count work on raw bytes without decoding.
 */
#include "core/base/text.hpp"

#include <algorithm>
#include <cstdint>

namespace ferrow_core {
namespace {

// Length of the valid UTF-8 sequence at the start of s, or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s) {
  // Reads the first byte unchecked, so s must not be empty.
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t len;
  std::uint32_t min;
  if (b0 < 0x80) return 1;
  if ((b0 & 0xE0) == 0xC0) { len = 2; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; min = 0x10000; }
  else return 0;
  if (s.size() < len) return 0;
  // Keeps the payload bits of the lead byte: for len 3, 0x7F >> 3 is 0x0F.
  std::uint32_t cp = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past Unicode's end. The bytes C0 80 decode to 0,
  // below the minimum 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    if (const auto len = utf8_sequence(bytes)) {
      out.append(bytes.substr(0, len));
      bytes.remove_prefix(len);
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(1);
    }
  }
  return out;
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < text.size(); ++count) {
    const auto len = utf8_sequence(text.substr(pos));
    // An invalid byte counts as one character, which also guarantees progress.
    pos += len ? len : 1;
  }
  return std::string(text.substr(0, pos));
}

std::string without_secrets(std::string_view text) {
  constexpr std::string_view name = "t=";
  constexpr std::string_view value_end = "&# \t\r\n\"'";
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(name); at != std::string_view::npos; at = text.find(name, from)) {
    // Only a whole parameter name counts: "?t=abc&x=1" becomes "?t=…&x=1", while "?part=abc" is
    // kept.
    const bool parameter = at > 0 && (text[at - 1] == '?' || text[at - 1] == '&');
    out.append(text.substr(from, at + name.size() - from));
    from = at + name.size();
    if (!parameter) continue;
    const auto end = std::min(text.find_first_of(value_end, from), text.size());
    if (end > from) out.append("…");
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace ferrow_core

namespace ferrow_core {

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

}  // namespace ferrow_core
