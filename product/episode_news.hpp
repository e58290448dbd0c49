#pragma once
// What the episode check tells about one followed series: decided from what is stored and what
// the service answered, without touching anything, so the job only applies it.
#include <cstdint>
#include <string>
#include <vector>

#include "product/store.hpp"

namespace duskreel_lib {

struct EpisodeNotice {
  std::string title;
  std::string body;
  std::string route;  // the series' title route, opened by a click
  // The guard that keeps this notice to once a day (paired with today in the notified log); empty
  // when the notice has none.
  std::string once_a_day;
};

// The notices for one series, in the order they are given: the next-episode notice (a new next
// episode, or the one airing today), then the new-season notice. `row` is the stored series, `id`
// the id of the facts, `today` the local date as YYYY-MM-DD.
std::vector<EpisodeNotice> episode_news(const WatchItem& row, std::int64_t id, const EpisodeFacts& facts,
                                        const std::string& today);

// A year-month-day date as "Fri, Mar 7"; any other text unchanged.
std::string friendly_date(const std::string& air_date);

}  // namespace duskreel_lib
