// What the episode check tells about one series, decided from the stored row, the answer's facts
// and today's date.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "product/episode_news.hpp"

namespace {

using duskreel_lib::EpisodeFacts;
using duskreel_lib::NextEpisode;
using duskreel_lib::WatchItem;

// An empty date means that no next episode was stored, and an empty season count that none is
// known.
WatchItem stored(std::optional<std::string> next_air_date, std::optional<std::int64_t> seasons) {
  WatchItem row;
  row.tmdb_id = 1399;
  row.type = "tv";
  row.title = "Salt & Ember";
  row.next_air_date = std::move(next_air_date);
  row.seasons = seasons;
  return row;
}

// No date gives an answer without a next episode, while an empty string gives a next episode whose
// date is unknown; the table tests both. The numbers 2 and 5 appear in the notices as S2E5.
EpisodeFacts facts(std::optional<std::string> air_date, std::optional<std::int64_t> seasons) {
  EpisodeFacts out;
  out.seasons = seasons;
  if (air_date) out.next = NextEpisode{"Homecoming", *air_date, 2, 5};
  return out;
}

// Each notice as "title | body | once-a-day guard".
std::vector<std::string> told(const WatchItem& row, const EpisodeFacts& answer, const std::string& today) {
  std::vector<std::string> lines;
  for (const auto& notice : duskreel_lib::episode_news(row, 1399, answer, today)) {
    EXPECT_EQ(notice.route, "/title?type=tv&id=1399");
    lines.push_back(notice.title + " | " + notice.body + " | " + notice.once_a_day);
  }
  return lines;
}

// A fixed day handed to the function, so the results do not depend on the clock.
const std::string today = "2025-03-07";
// The escapes are the UTF-8 bytes of the curly quotes. A hexadecimal escape takes in every
// hexadecimal digit that follows, so an episode name starting with a letter from A to F would need
// the string split after the quote.
const std::string coming = "New episode coming: Salt & Ember | S2E5 \xE2\x80\x9CHomecoming\xE2\x80\x9D airs ";
const std::string tonight =
    "Tonight: Salt & Ember | S2E5 \xE2\x80\x9CHomecoming\xE2\x80\x9D airs today | airs-today-1399";
const std::string season3 = "New season: Salt & Ember | Season 3 is out | ";

TEST(EpisodeNews, Table) {
  struct Case {
    const char* what;
    WatchItem row;
    EpisodeFacts answer;
    std::vector<std::string> notices;
  };
  // An episode is told as new when its date is not empty and differs from the stored one, even if
  // it is past: stored 2025-02-28 against 2025-03-01 gives a notice. With equal dates only today's
  // is told, as the "Tonight" notice. A season is told when both counts are known and the answer's
  // is higher, so 2 to 3 counts but 3 to 2 does not. Episode notices come before the season's.
  const std::vector<Case> cases = {
      {"a first next episode", stored({}, 2), facts("2025-03-14", 2), {coming + "Fri, Mar 14 | "}},
      {"a next episode with another date", stored("2025-03-07", 2), facts("2025-03-14", 2),
       {coming + "Fri, Mar 14 | "}},
      {"the same next episode, later", stored("2025-03-14", 2), facts("2025-03-14", 2), {}},
      {"the same next episode airing today", stored(today, 2), facts(today, 2), {tonight}},
      {"a new next episode airing today: told as new first", stored({}, 2), facts(today, 2),
       {coming + "Fri, Mar 7 | "}},
      {"a new next episode with a past date", stored("2025-02-28", 2), facts("2025-03-01", 2),
       {coming + "Sat, Mar 1 | "}},
      {"the same next episode, its date past", stored("2025-03-01", 2), facts("2025-03-01", 2), {}},
      {"an air date that is not a date", stored({}, 2), facts("TBA", 2), {coming + "TBA | "}},
      {"a next episode without a date", stored({}, 2), facts("", 2), {}},
      {"a stored date, the next episode without one", stored(today, 2), facts("", 2), {}},
      {"no next episode", stored(today, 2), facts({}, 2), {}},
      {"a new season", stored("2025-03-14", 2), facts("2025-03-14", 3), {season3}},
      {"a new season and a new episode, the episode first", stored({}, 2), facts("2025-03-14", 3),
       {coming + "Fri, Mar 14 | ", season3}},
      {"airing today and a new season", stored(today, 2), facts(today, 3), {tonight, season3}},
      {"fewer seasons than stored", stored({}, 3), facts({}, 2), {}},
      {"no seasons stored", stored({}, {}), facts({}, 3), {}},
      {"no seasons in the answer", stored({}, 2), facts({}, {}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(told(c.row, c.answer, today), c.notices) << c.what;
}

TEST(FriendlyDate, Table) {
  // The day must exist in the calendar: 29 February is accepted for 2024 and not for 2025. Leading
  // zeros may be missing, but nothing may follow the day. Whatever does not pass comes back
  // unchanged, so "TBA" can still be shown.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2025-03-07", "Fri, Mar 7"}, {"2024-02-29", "Thu, Feb 29"}, {"2025-12-25", "Thu, Dec 25"},
      {"2025-3-7", "Fri, Mar 7"},   {"2025-02-29", "2025-02-29"},  {"TBA", "TBA"},
      {"", ""},                      {"2025-13-01", "2025-13-01"},  {"2025-03-07x", "2025-03-07x"}};
  for (const auto& [date, text] : cases) EXPECT_EQ(duskreel_lib::friendly_date(date), text) << date;
}

}  // namespace
