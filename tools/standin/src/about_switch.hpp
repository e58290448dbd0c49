#pragma once
// The stand-in's switch of /api/about: what its catalogue and web results say about themselves
// (name, region, attribution, web source) can be replaced, so that tests can make the application
// meet another catalogue than the one it followed its titles in. The demo parts answer the rest.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "service/parts/contract.hpp"

namespace standin {

class AboutSwitch {
 public:
  // The members a switch may replace: the catalogue's, then the web results' own.
  static const std::vector<std::string>& members();

  // Replaces what was set before with `patch`'s members (each a string or null); {} goes back to
  // the demo parts' own words. Refuses anything else, changing nothing.
  tl::expected<void, std::string> set(const nlohmann::json& patch);
  void reset();
  // `about` with the replaced members put in.
  duskreel_service::ojson apply(duskreel_service::ojson about) const;
  // The web source as replaced, when it is.
  std::optional<std::optional<std::string>> web_source() const;
  duskreel_service::ojson replaced() const;

 private:
  mutable std::mutex mutex_;
  duskreel_service::ojson replaced_ = duskreel_service::ojson::object();
};

// The demo catalogue as the switch presents it.
class SwitchedCatalogue final : public duskreel_service::Catalogue {
 public:
  SwitchedCatalogue(duskreel_service::Catalogue& inner, const AboutSwitch& about) : inner_(inner), about_(about) {}

  duskreel_service::Result<duskreel_service::ojson> trending() override { return inner_.trending(); }
  duskreel_service::Result<duskreel_service::ojson> picks(const std::string& mood, const std::string& kind) override {
    return inner_.picks(mood, kind);
  }
  duskreel_service::Result<duskreel_service::ojson> search(const std::string& query) override {
    return inner_.search(query);
  }
  duskreel_service::Result<duskreel_service::ojson> similar(const duskreel_service::TitleId& title) override {
    return inner_.similar(title);
  }
  duskreel_service::Result<duskreel_service::ojson> details(const duskreel_service::TitleId& title) override {
    return inner_.details(title);
  }
  duskreel_service::Result<duskreel_service::ojson> next_episodes(
      const std::vector<duskreel_service::TitleId>& series, std::chrono::steady_clock::time_point deadline) override {
    return inner_.next_episodes(series, deadline);
  }
  duskreel_service::Result<duskreel_service::ojson> suggest_sites(const std::string& query) override {
    return inner_.suggest_sites(query);
  }
  duskreel_service::ojson about() const override;

 private:
  duskreel_service::Catalogue& inner_;
  const AboutSwitch& about_;
};

// The demo web results as the switch presents them.
class SwitchedWebResults final : public duskreel_service::WebResults {
 public:
  SwitchedWebResults(duskreel_service::WebResults& inner, const AboutSwitch& about) : inner_(inner), about_(about) {}

  duskreel_service::Result<duskreel_service::ojson> search(const std::string& query) override {
    return inner_.search(query);
  }
  duskreel_service::Result<std::vector<std::string>> suggest(const std::string& query) override {
    return inner_.suggest(query);
  }
  std::optional<std::string> source() const override;

 private:
  duskreel_service::WebResults& inner_;
  const AboutSwitch& about_;
};

}  // namespace standin
