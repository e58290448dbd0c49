#pragma once
// The demo catalogue: invented films and series, built in code, with episode dates placed relative
// to the day they are asked about. The stand-in's tests change its series through the methods
// below the interface.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/parts/contract.hpp"

namespace duskreel_service {

// An episode placed relative to the day it is asked about, so that a catalogue started on any day
// still has episodes today, tomorrow and later.
struct EpisodePlan {
  std::string name;
  int in_days = 0;  // negative: in the past
  int season = 1;
  int episode = 1;
};

struct Title {
  std::string type;  // "movie" or "tv"
  int id = 0;
  std::string title;
  std::string year;
  double rating = 0;
  std::vector<std::string> genres;
  int runtime = 0;
  std::string overview;
  std::vector<std::string> moods;
  std::vector<std::string> stream;  // provider slugs
  std::vector<std::string> rent;    // provider names
  bool has_link = true;
  bool has_poster = true;
  int trend = 0;  // rank in the trending list, 0 = not trending
  // series only
  int seasons = 0;
  std::string status;
  std::optional<EpisodePlan> next;
  std::optional<EpisodePlan> last;
};

struct Provider {
  std::string slug;
  std::string name;
};

std::vector<Title> fixture_titles();
std::vector<Provider> fixture_providers();
// `count` plain series with ids from `first_id` on, for tests and benchmarks at scale: most have a
// next episode within the next two months, every tenth has none.
std::vector<Title> generated_series(int first_id, int count);

// The local calendar date `days` from today, written %Y-%m-%d.
std::string local_date_in(int days);

class DemoCatalogue final : public Catalogue {
 public:
  // `base`: the service's own address, which the posters, logos and where-to-watch pages are under.
  explicit DemoCatalogue(std::string base);

  Result<ojson> trending() override;
  Result<ojson> picks(const std::string& mood, const std::string& kind) override;
  Result<ojson> search(const std::string& query) override;
  Result<ojson> similar(const TitleId& title) override;
  Result<ojson> details(const TitleId& title) override;
  Result<ojson> next_episodes(const std::vector<TitleId>& series,
                              std::chrono::steady_clock::time_point deadline) override;
  Result<ojson> suggest_sites(const std::string& query) override;
  ojson about() const override;

  std::optional<Title> find(const std::string& kind, int id) const;
  // Titles whose name holds the query, ignoring ASCII case, at most `limit`.
  std::vector<Title> matching(const std::string& query, std::size_t limit) const;
  std::optional<std::string> provider_name(const std::string& slug) const;
  std::string poster_url(const Title& t) const;
  std::string watch_url(const Title& t) const;
  std::string logo_url(const std::string& slug) const;

  // Changes what the catalogue knows about a series, so that tests can make news appear between
  // two episode checks; answers the series' new next-episodes row.
  tl::expected<ojson, std::string> patch_series(const nlohmann::json& patch);
  // Undoes every patch and drops the generated series.
  void restore();
  // Adds generated series (in place of any added before); fails on ids the fixture uses.
  tl::expected<ojson, std::string> generate_series(int first_id, int count);

 private:
  ojson card(const Title& t) const;
  // {"results": [card, …]}
  ojson cards(const std::vector<const Title*>& titles) const;
  ojson series_row(const Title& t) const;
  ojson site_row(const Title& t) const;
  std::vector<const Title*> matching_locked(const std::string& query) const;
  const Title* lookup(const std::string& kind, std::int64_t id) const;
  void reindex();

  const std::string base_;
  std::vector<Title> titles_;
  const std::vector<Title> original_;
  const std::vector<Provider> providers_;
  // Position of each title in titles_, so that a catalogue of many thousands answers quickly.
  std::map<std::pair<std::string, int>, std::size_t> index_;
  mutable std::mutex mutex_;
};

}  // namespace duskreel_service
