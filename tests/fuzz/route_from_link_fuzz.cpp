// Deep links from outside: any text gives a route of the app, and the log's form of a link hides
// its token however the link is built.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app/links.hpp"
#include "core/base/text.hpp"
#include "tests/fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view link(reinterpret_cast<const char*>(data), size);
  const auto route = ferrow_core::route_from_link(link);
  fuzz::check(route.starts_with('/'), "a route starts with a slash");
  fuzz::check(!route.starts_with("//"), "a route's path has no leading empty segment");
  fuzz::check(route.size() <= link.size() + 1, "a route is made of the link's own text");

  const auto shown = ferrow_core::without_secrets(link);
  fuzz::check(ferrow_core::without_secrets(shown) == shown, "hiding the token twice changes nothing more");
  for (auto at = shown.find("t="); at != std::string::npos; at = shown.find("t=", at + 1)) {
    if (at == 0 || (shown[at - 1] != '?' && shown[at - 1] != '&')) continue;
    const auto value = std::string_view(shown).substr(at + 2);
    fuzz::check(value.empty() || value.starts_with("\xE2\x80\xA6") || std::string_view("&# \t\r\n\"'").find(value[0]) != std::string_view::npos,
                "no token value is left in the log's form of a link");
  }
  return 0;
}
