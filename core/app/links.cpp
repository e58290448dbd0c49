/*
 * Cuts a link into path and query and joins them again as a route with one leading slash.
 */
#include "core/app/links.hpp"

namespace ferrow_core {

std::string route_from_link(std::string_view link) {
  const auto marker = link.find("://");
  // Without "://" the rest is empty and the route ends up as "/".
  const std::string_view rest = marker == std::string_view::npos ? std::string_view() : link.substr(marker + 3);
  const auto question = rest.find('?');
  std::string_view path = rest.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string route = "/";
  route.append(path).append(query);
  return route;
}

}  // namespace ferrow_core
