#include "product/episode_news.hpp"

#include <fmt/format.h>

#include "product/air_date.hpp"

namespace duskreel_lib {

namespace {

constexpr const char* left_quote = "\xE2\x80\x9C";
constexpr const char* right_quote = "\xE2\x80\x9D";

std::string episode_line(const NextEpisode& next, const std::string& when) {
  return fmt::format("S{}E{} {}{}{} airs {}", next.season, next.episode, left_quote, next.name, right_quote, when);
}

}  // namespace

std::vector<EpisodeNotice> episode_news(const WatchItem& row, std::int64_t id, const EpisodeFacts& facts,
                                        const std::string& today) {
  std::vector<EpisodeNotice> notices;
  const auto route = fmt::format("/title?type=tv&id={}", id);
  if (facts.next) {
    const auto& next = *facts.next;
    // A next episode counts as new when its air date differs from the stored one. One that is new
    // and airs today gets this notice now and the airs-today one on a later run of the day.
    const bool is_new = !row.next_air_date || *row.next_air_date != next.air_date;
    if (is_new && !next.air_date.empty()) {
      notices.push_back({fmt::format("New episode coming: {}", row.title),
                         episode_line(next, friendly_date(next.air_date)), route, {}});
    } else if (next.air_date == today) {
      notices.push_back({fmt::format("Tonight: {}", row.title), episode_line(next, "today"), route,
                         fmt::format("airs-today-{}", id)});
    }
  }
  if (facts.seasons && row.seasons && *row.seasons < *facts.seasons) {
    notices.push_back({fmt::format("New season: {}", row.title), fmt::format("Season {} is out", *facts.seasons),
                       route, {}});
  }
  return notices;
}

std::string friendly_date(const std::string& air_date) {
  static constexpr const char* weekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto date = parse_air_date(air_date);
  if (!date) return air_date;
  return fmt::format("{}, {} {}", weekdays[date->weekday()], months[date->month - 1], date->day);
}

}  // namespace duskreel_lib
