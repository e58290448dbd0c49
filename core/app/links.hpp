#pragma once
// Deep links: the product's URL scheme turned into page routes.
#include <string>
#include <string_view>

namespace ferrow_core {

// The page route that a link of the product's scheme stands for: path and query after "://",
// the path stripped of its outer slashes. Never fails.
std::string route_from_link(std::string_view link);

}  // namespace ferrow_core
