#pragma once
// UTF-8 text as it comes from outside.
#include <cstddef>
#include <string>
#include <string_view>

namespace ferrow_core {

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);
// The first n Unicode scalar values of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);
// The number of code points of UTF-8 text (bytes that do not continue a sequence).
std::size_t char_count(std::string_view text);
// The text with the value of every `t` query parameter (a link token, a secret) replaced by "…",
// for log lines that show links or page addresses.
std::string without_secrets(std::string_view text);

}  // namespace ferrow_core
