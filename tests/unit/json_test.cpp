// JSON from outside: bounded nesting, nothing after the value, no NUL bytes.
#include "core/base/json.hpp"

#include <gtest/gtest.h>

namespace {

// The inner text sits in the middle: nested(2, "1") gives [[1]].
std::string nested(int levels, const std::string& inner = "") {
  return std::string(static_cast<std::size_t>(levels), '[') + inner + std::string(static_cast<std::size_t>(levels), ']');
}

TEST(parse_json, AcceptsAndRefuses) {
  using namespace std::string_literals;
  struct Case {
    std::string label;
    std::string text;
    bool ok;
  };
  // The limit is 256 levels of arrays and objects together, so an object around 256 arrays makes
  // 257 and is refused. The s suffix on the NUL cases keeps the full length of the literal;
  // without it the string would end at the NUL and the case would test something else.
  const std::vector<Case> cases = {
      {"an object", R"({"a":[1,{"b":null}]})", true},
      {"white space after the value", "{} \n\t", true},
      {"nested as deep as allowed", nested(256), true},
      {"one level too deep", nested(257), false},
      {"objects count as levels", R"({"a":)" + nested(256) + "}", false},
      {"brackets inside strings do not count", "[\"" + std::string(1000, '[') + "\"]", true},
      {"an escaped quote keeps the string open", R"(["\"[[[[", 1])", true},
      {"a NUL byte after the value", "{\"key\":\"a\"}\0junk"s, false},
      {"a NUL byte inside a string", "[\"a\0b\"]"s, false},
      {"text after the value", R"({"key":"a"} x)", false},
      {"two values", "{}{}", false},
      {"not JSON", "<html>", false},
      {"empty", "", false},
      {"a very deep text", nested(100000), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ferrow_core::parse_json(c.text).has_value(), c.ok) << c.label;
  }
}

TEST(parse_json, SaysWhyATextIsRefused) {
  EXPECT_EQ(ferrow_core::parse_json(nested(300)).error(), "the JSON nests deeper than 256 levels");
  // The length 3 is given so that the NUL becomes part of the text; without it the string would be
  // a valid "{}".
  EXPECT_EQ(ferrow_core::parse_json(std::string("{}\0", 3)).error(), "the JSON holds a NUL byte");
  // Only a part is compared, as the rest of this message depends on where and how parsing failed.
  EXPECT_NE(ferrow_core::parse_json("{").error().find("parse error"), std::string::npos);
}

}  // namespace
