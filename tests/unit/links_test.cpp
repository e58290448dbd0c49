/*
 * Runs two pure text functions over tables of input and expected output: one turns a link into a
 * route inside the application, the other masks link tokens in arbitrary text. Each failure prints
 * its own input, so a broken row names itself.
 */
#include <gtest/gtest.h>

#include "core/app/links.hpp"
#include "core/base/text.hpp"

TEST(RouteFromLink, Table) {
  // Slashes are trimmed only around the path: `a//b/?q=/x/` becomes `/a//b?q=/x/`, with the inner
  // double slash and the query untouched. The scheme is not checked, but text without one gives
  // `/`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ferrow-duskreel://watchlist/", "/watchlist"},
      {"ferrow-duskreel:///title?type=tv&id=1399", "/title?type=tv&id=1399"},
      {"ferrow-duskreel://", "/"},
      {"ferrow-duskreel://///settings///", "/settings"},
      {"ferrow-duskreel://link?t=0123456789abcdef0123456789abcdef", "/link?t=0123456789abcdef0123456789abcdef"},
      {"https://example.com/a/b?x=1?y", "/example.com/a/b?x=1?y"},
      {"no link at all", "/"},
      {"ferrow-duskreel://a//b/?q=/x/", "/a//b?q=/x/"},
  };
  for (const auto& [link, route] : cases) EXPECT_EQ(ferrow_core::route_from_link(link), route) << link;
}

TEST(WithoutSecrets, Table) {
  // Only a value after `?t=` or `&t=` is masked, up to the next `&`, quote or space, so `but=t=`
  // stays as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ferrow-duskreel://link?t=0123456789abcdef0123456789abcdef", "ferrow-duskreel://link?t=…"},
      {"ferrow-duskreel://link?src=app&t=abc&x=1", "ferrow-duskreel://link?src=app&t=…&x=1"},
      {"ferrow://localhost/index.html#/link?t=abc", "ferrow://localhost/index.html#/link?t=…"},
      {"[\"duskreel\", \"ferrow-duskreel://link?t=abc\"]", "[\"duskreel\", \"ferrow-duskreel://link?t=…\"]"},
      {"a?t=1 and b&t=2", "a?t=… and b&t=…"},
      {"ferrow-duskreel://title?type=tv&id=1", "ferrow-duskreel://title?type=tv&id=1"},
      {"ferrow-duskreel://find?q=cat=dog&t=", "ferrow-duskreel://find?q=cat=dog&t="},
      {"no link, but=t=", "no link, but=t="},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(ferrow_core::without_secrets(text), shown) << text;
}
