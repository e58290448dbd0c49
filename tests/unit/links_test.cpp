#include <gtest/gtest.h>

#include "core/app/links.hpp"

TEST(RouteFromLink, Table) {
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
