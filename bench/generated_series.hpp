#pragma once
// Followed series as the stand-in's generated catalogue has them (POST /__control/catalogue/generate),
// stored the way an episode check leaves them: for the benchmarks with many followed series.
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/data/db.hpp"
#include "product/store.hpp"

namespace bench {

inline std::string local_date_in(int days) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_mday += days;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  std::mktime(&tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The n-th generated series (every tenth has ended, the others have an episode due within 60 days).
inline duskreel_lib::WatchItem generated_item(int n, int first_id, const std::string& base) {
  const int id = first_id + n;
  duskreel_lib::WatchItem item;
  item.tmdb_id = id;
  item.type = "tv";
  item.title = fmt::format("Generated Series {}", id);
  item.poster = fmt::format("{}/img/poster/tv-{}.svg", base, id);
  item.year = std::to_string(2000 + n % 25);
  item.rating = 5.0 + (n % 50) / 10.0;
  return item;
}

inline duskreel_lib::EpisodeFacts generated_facts(int n) {
  duskreel_lib::EpisodeFacts facts;
  facts.seasons = 1 + n % 9;
  if (n % 10 == 9) {
    facts.status = "Ended";
    return facts;
  }
  facts.status = "Returning Series";
  facts.next = duskreel_lib::NextEpisode{fmt::format("Episode {}", n % 12 + 2), local_date_in(n % 60), *facts.seasons,
                                         n % 12 + 2};
  facts.last_air_date = local_date_in(-7);
  return facts;
}

// Follows `count` generated series, each with its episode facts; answers the rows followed.
inline std::int64_t follow_generated(ferrow_core::Db& db, int count, int first_id, const std::string& base) {
  std::vector<duskreel_lib::store::NextUpdate> updates;
  for (int n = 0; n < count; ++n) {
    duskreel_lib::store::add(db, generated_item(n, first_id, base), 1700000000000 + n);
    updates.push_back({first_id + n, "tv", generated_facts(n)});
  }
  duskreel_lib::store::update_next_all(db, updates);
  return duskreel_lib::store::count(db);
}

}  // namespace bench
