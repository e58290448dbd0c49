#pragma once
// Upstream paths with their queries: every value percent-encoded, so that outside text (a search,
// a setting) never changes the request's shape.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace duskreel_service::tmdb {

using Params = std::vector<std::pair<std::string, std::string>>;

// Everything but RFC 3986's unreserved characters becomes %XX.
std::string percent_encode(std::string_view text);
// path + "?" + name=value pairs joined by "&", in the order given (so that cache keys are stable).
std::string with_query(std::string path, const Params& params);

}  // namespace duskreel_service::tmdb
