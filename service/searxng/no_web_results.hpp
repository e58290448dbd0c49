#pragma once
// Web results when no SearXNG instance is set up: searches fail (the page then says "Web results
// unavailable") and the search box gets no web suggestions.
#include <string>
#include <vector>

#include "service/parts/contract.hpp"

namespace duskreel_service {

class NoWebResults final : public WebResults {
 public:
  Result<ojson> search(const std::string& query) override;
  Result<std::vector<std::string>> suggest(const std::string& query) override;
  std::optional<std::string> source() const override { return std::nullopt; }
};

}  // namespace duskreel_service
