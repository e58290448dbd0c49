#pragma once
// Web results and query suggestions from the user's SearXNG instance (its JSON search format
// and its autocompleter).
#include <string>
#include <vector>

#include "service/parts/contract.hpp"
#include "service/upstream/upstream.hpp"

namespace duskreel_service {

class SearxngWebResults final : public WebResults {
 public:
  explicit SearxngWebResults(Upstream& instance);

  Result<ojson> search(const std::string& query) override;
  Result<std::vector<std::string>> suggest(const std::string& query) override;
  std::optional<std::string> source() const override { return "SearXNG"; }

 private:
  Upstream& instance_;
};

}  // namespace duskreel_service
