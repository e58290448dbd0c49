#pragma once
// The catalogue on The Movie Database (API v3), through the service's upstream client for TMDB.
#include <chrono>
#include <string>
#include <vector>

#include "service/parts/contract.hpp"
#include "service/tmdb/fetch_pool.hpp"
#include "service/tmdb/records.hpp"
#include "service/upstream/upstream.hpp"

namespace duskreel_service {

struct TmdbSettings {
  std::string region = "US";      // where-to-watch offers and discover's watch region
  std::string language = "en-US";  // titles and overviews
  std::string image_base = "https://image.tmdb.org/t/p/";
};

class TmdbCatalogue final : public Catalogue {
 public:
  // `api` must outlive the catalogue: its workers fetch series records through it.
  explicit TmdbCatalogue(Upstream& api, TmdbSettings settings = {});

  Result<ojson> trending() override;
  Result<ojson> picks(const std::string& mood, const std::string& kind) override;
  Result<ojson> search(const std::string& query) override;
  Result<ojson> similar(const TitleId& title) override;
  Result<ojson> details(const TitleId& title) override;
  Result<ojson> next_episodes(const std::vector<TitleId>& series,
                              std::chrono::steady_clock::time_point deadline) override;
  Result<ojson> suggest_sites(const std::string& query) override;
  ojson about() const override;

 private:
  Result<ojson> list(const std::string& path, std::string_view kind);
  Result<ojson> related(const TitleId& title, std::string_view tail);
  Result<nlohmann::json> fetch_title(const TitleId& title, const std::string& path, std::chrono::seconds max_age);
  Result<nlohmann::json> search_page(const std::string& query);
  std::string title_path(const TitleId& title, std::string_view tail) const;
  std::string record_path(const TitleId& title) const;

  Upstream& api_;
  const TmdbSettings settings_;
  const tmdb::Images images_;
  tmdb::FetchPool series_;  // last: its workers stop before the members they use go
};

}  // namespace duskreel_service
