#pragma once
// A fast JSON reader that validates a whole text without building values, and hands the caller
// the members it asks for: a DOM of a megabyte of browser preferences costs two orders of
// magnitude more than reading the file.
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ferrow_core::json_reader {

constexpr std::uint64_t repeat(std::uint8_t byte) { return 0x0101010101010101ULL * byte; }
constexpr std::uint64_t high_bits = repeat(0x80);

// Flags the bytes of w below n (n <= 128). Borrows can flag bytes above a flagged one, so only
// the lowest flag is exact; the callers look at the lowest only.
constexpr std::uint64_t bytes_below(std::uint64_t w, std::uint8_t n) { return (w - repeat(n)) & ~w & high_bits; }
constexpr std::uint64_t bytes_equal(std::uint64_t w, std::uint8_t c) { return bytes_below(w ^ repeat(c), 1); }
constexpr bool little_endian = std::endian::native == std::endian::little;

// Accepts exactly the texts that nlohmann::json::parse accepts, without building values: a DOM
// of a megabyte of preferences costs two orders of magnitude more than reading the file.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {
    if (text.starts_with("\xEF\xBB\xBF")) p_ += 3;  // the reference reader skips a byte-order mark
  }

  bool at_end() {
    skip_space();
    return p_ == end_;
  }

  // Reads one value, keeping its text.
  bool value_text(std::string_view& text) {
    skip_space();
    const char* start = p_;
    if (!skip_value()) return false;
    text = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  // Reads one value of any kind. Iterative, so that deep nesting cannot exhaust the stack.
  bool skip_value() {
    closers_.clear();
    for (;;) {
      skip_space();
      if (p_ == end_) return false;
      switch (*p_) {
        case '{':
          ++p_;
          if (next_is('}')) break;
          closers_.push_back('}');
          if (!member_key()) return false;
          continue;
        case '[':
          ++p_;
          if (next_is(']')) break;
          closers_.push_back(']');
          continue;
        case '"':
          if (!string()) return false;
          break;
        case 't':
          if (!word("true")) return false;
          break;
        case 'f':
          if (!word("false")) return false;
          break;
        case 'n':
          if (!word("null")) return false;
          break;
        default:
          if (!number()) return false;
      }
      // After a value: close what ends here, then go on with the next element or member.
      for (;;) {
        if (closers_.empty()) return true;
        skip_space();
        if (p_ == end_) return false;
        if (*p_ == closers_.back()) {
          ++p_;
          closers_.pop_back();
          continue;
        }
        if (*p_++ != ',') return false;
        if (closers_.back() == '}' && !member_key()) return false;
        break;
      }
    }
  }

  // Reads an object, handing each decoded key to on_member, which reads the member's value.
  // A value of another kind is read and passed over.
  template <typename OnMember>
  bool object(OnMember&& on_member) {
    skip_space();
    if (p_ == end_ || *p_ != '{') return skip_value();
    ++p_;
    if (next_is('}')) return true;
    std::string decoded;
    for (;;) {
      skip_space();
      std::string_view key;
      if (p_ == end_ || *p_ != '"' || !string(&key, &decoded)) return false;
      if (!next_is(':') || !on_member(key)) return false;
      if (next_is('}')) return true;
      if (!next_is(',')) return false;
    }
  }

 private:
  void skip_space() {
    if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ') return;
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Moves past c after optional space; false, without moving past anything else, when c is not next.
  bool next_is(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool member_key() {
    skip_space();
    return p_ < end_ && *p_ == '"' && string() && next_is(':');
  }

  bool word(std::string_view text) {
    if (static_cast<std::size_t>(end_ - p_) < text.size() || std::memcmp(p_, text.data(), text.size()) != 0) return false;
    p_ += text.size();
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  void skip_digits() {
    if constexpr (little_endian) {
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        const std::uint64_t x = w ^ repeat('0');
        // A digit leaves x below 10; anything else reaches the high bit.
        if (const std::uint64_t other = ((x + repeat(0x7F - 9)) | x) & high_bits) {
          p_ += std::countr_zero(other) / 8;
          return;
        }
        p_ += 8;
      }
    }
    while (p_ < end_ && digit(*p_)) ++p_;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, whose value must not overflow a double.
  bool number() {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_ || !digit(*p_)) return false;
    if (*p_ == '0') ++p_;
    else skip_digits();
    const auto integer_digits = p_ - start;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      skip_digits();
    }
    long exponent = 0;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      bool negative = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) negative = *p_++ == '-';
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ < end_ && digit(*p_)) exponent = std::min(exponent * 10 + (*p_++ - '0'), 1000000L);
      if (negative) exponent = -exponent;
    }
    // Far below 1e308 nothing overflows; only near it is the exact value needed.
    return integer_digits + exponent < 300 || !overflows(std::string_view(start, static_cast<std::size_t>(p_ - start)));
  }

  // Whether a number's value lies beyond the largest double (the reference reader refuses it);
  // a value too small for a double is accepted as zero.
  static bool overflows(std::string_view text) {
    double value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc::result_out_of_range) return false;
    // Out of range either way: it overflowed when its leading digit stands at a positive power of ten.
    const auto e = text.find_first_of("eE");
    const auto mantissa = text.substr(0, e);
    const auto first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return false;
    const auto dot = std::min(mantissa.find('.'), mantissa.size());
    long long order = first < dot ? static_cast<long long>(dot - first) : -static_cast<long long>(first - dot);
    if (e != std::string_view::npos) {
      auto exponent = text.substr(e + 1);
      const bool negative = exponent.starts_with('-');
      if (negative || exponent.starts_with('+')) exponent.remove_prefix(1);
      long long magnitude = 0;
      for (char c : exponent) magnitude = std::min(magnitude * 10 + (c - '0'), 1LL << 40);
      order += negative ? -magnitude : magnitude;
    }
    return order > 0;
  }

  // A string from its opening quote. With `text` the decoded content is handed back, pointing into
  // the input when it holds no escape, else into `decoded`.
  bool string(std::string_view* text = nullptr, std::string* decoded = nullptr) {
    const char* start = ++p_;
    bool escaped = false;
    for (;;) {
      skip_plain();
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\') {
        escaped = true;
        if (!escape()) return false;
      } else if (c < 0x20 || !utf8()) {
        return false;
      }
    }
    const std::string_view raw(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    if (!text) return true;
    if (!escaped) {
      *text = raw;
      return true;
    }
    auto value = nlohmann::json::parse(std::string_view(start - 1, raw.size() + 2), nullptr, false);
    if (!value.is_string()) return false;
    *decoded = value.get<std::string>();
    *text = *decoded;
    return true;
  }

  // Moves to the next quote, backslash, control byte or non-ASCII byte inside a string.
  void skip_plain() {
#if defined(__SSE2__)
    while (end_ - p_ >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      // Signed bytes: below 0x20 covers both control bytes and bytes from 0x80 up.
      const __m128i stop = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
          _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
      if (const int mask = _mm_movemask_epi8(stop)) {
        p_ += std::countr_zero(static_cast<unsigned>(mask));
        return;
      }
      p_ += 16;
    }
#endif
    if constexpr (little_endian) {
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        if (const std::uint64_t stop = (w & high_bits) | bytes_below(w, 0x20) | bytes_equal(w, '"') | bytes_equal(w, '\\')) {
          p_ += std::countr_zero(stop) / 8;
          return;
        }
        p_ += 8;
      }
    }
    while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20 &&
           static_cast<unsigned char>(*p_) < 0x80)
      ++p_;
  }

  int hex4() {
    if (end_ - p_ < 4) return -1;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      value <<= 4;
      if (digit(c)) value |= c - '0';
      else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') value |= c - 'A' + 10;
      else return -1;
    }
    return value;
  }

  // An escape from its backslash; a high surrogate must be followed by an escaped low one.
  bool escape() {
    if (++p_ == end_) return false;
    switch (*p_++) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
      case 'u': break;
      default: return false;
    }
    const int unit = hex4();
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    if (unit < 0xD800 || unit > 0xDBFF) return true;
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
    p_ += 2;
    const int low = hex4();
    return low >= 0xDC00 && low <= 0xDFFF;
  }

  // One UTF-8 sequence of two to four bytes as RFC 3629 allows: no overlong forms, no surrogates,
  // nothing above U+10FFFF.
  bool utf8() {
    const auto left = end_ - p_;
    const auto at = [this](int i) { return static_cast<unsigned char>(p_[i]); };
    const auto follows = [&](int n) {
      for (int i = 1; i < n; ++i) {
        if ((at(i) & 0xC0) != 0x80) return false;
      }
      return true;
    };
    const unsigned char c = at(0);
    int length = 0;
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c >= 0xE0 && c <= 0xEF) length = 3;
    else if (c >= 0xF0 && c <= 0xF4) length = 4;
    if (length == 0 || left < length || !follows(length)) return false;
    if ((c == 0xE0 && at(1) < 0xA0) || (c == 0xED && at(1) > 0x9F) || (c == 0xF0 && at(1) < 0x90) ||
        (c == 0xF4 && at(1) > 0x8F))
      return false;
    p_ += length;
    return true;
  }

  const char* p_;
  const char* end_;
  std::vector<char> closers_;  // what closes each open container of skip_value
};

}  // namespace ferrow_core::json_reader
