#pragma once
// The parts the configuration chooses, with the upstream clients and the store they use: owned
// here for the life of the server.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "service/parts/routes.hpp"
#include "service/program/config.hpp"
#include "service/upstream/upstream.hpp"

namespace duskreel_service {

class ChosenParts {
 public:
  // `base`: the service's own address. Fails on a key file that cannot be used or a store that
  // cannot be opened, saying which.
  static tl::expected<std::unique_ptr<ChosenParts>, std::string> make(const ServiceConfig& config,
                                                                      const std::filesystem::path& store,
                                                                      const std::string& base);
  Parts parts();

 private:
  ChosenParts() = default;
  tl::expected<void, std::string> choose_catalogue(const ServiceConfig& config);
  tl::expected<void, std::string> choose_web(const ServiceConfig& config);
  tl::expected<void, std::string> choose_assistant(const ServiceConfig& config);

  std::string base_;
  // The upstreams first, so that they outlive the parts that call them.
  std::unique_ptr<Upstream> tmdb_;
  std::unique_ptr<Upstream> searxng_;
  std::unique_ptr<Upstream> chat_;
  std::unique_ptr<Catalogue> catalogue_;
  std::vector<PartRoute> own_routes_;
  std::unique_ptr<WebResults> web_;
  std::unique_ptr<Assistant> assistant_;
  std::unique_ptr<Links> links_;
};

}  // namespace duskreel_service
