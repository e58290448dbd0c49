#pragma once
// The demo web results: an invented offer, the demo catalogue's matching titles and a few made-up
// pages for any query, and query suggestions made from the query itself.
#include "service/parts/contract.hpp"
#include "service/parts/demo_catalogue.hpp"

namespace duskreel_service {

class DemoWebResults final : public WebResults {
 public:
  explicit DemoWebResults(const DemoCatalogue& catalogue) : catalogue_(catalogue) {}

  Result<ojson> search(const std::string& query) override;
  Result<std::vector<std::string>> suggest(const std::string& query) override;
  // The demo's made-up results stand for Bing's, which the application's texts name.
  std::optional<std::string> source() const override { return "Bing"; }

 private:
  const DemoCatalogue& catalogue_;
};

}  // namespace duskreel_service
