/*
 * Fails each search with a 503 but answers each suggestion request with an empty, successful list.
 */
#include "service/searxng/no_web_results.hpp"

namespace duskreel_service {

Result<ojson> NoWebResults::search(const std::string&) { return failure(503, "web results are not set up"); }

Result<std::vector<std::string>> NoWebResults::suggest(const std::string&) { return std::vector<std::string>{}; }

}  // namespace duskreel_service
