#include "service/tmdb/moods.hpp"

#include <algorithm>
#include <array>

namespace duskreel_service::tmdb {

namespace {

struct Mood {
  std::string_view name;
  std::string_view movie;
  std::string_view tv;  // series have genres of their own (Action & Adventure, Sci-Fi & Fantasy, Kids…)
};

// Film genres: 12 Adventure, 14 Fantasy, 16 Animation, 18 Drama, 35 Comedy, 53 Thriller, 80 Crime,
// 878 Science Fiction, 9648 Mystery, 10402 Music, 10749 Romance, 10751 Family, 10752 War.
// Series genres: 18 Drama, 35 Comedy, 80 Crime, 9648 Mystery, 10751 Family, 10759 Action & Adventure,
// 10762 Kids, 10765 Sci-Fi & Fantasy, 10768 War & Politics.
constexpr std::array<Mood, 6> kMoods{{
    {"laugh", "35", "35"},
    {"thrill", "53|80|9648", "80|9648"},
    {"feelgood", "10749|10402", "35,10751"},
    {"epic", "12|14|878|10752", "10759|10765|10768"},
    {"family", "10751|16", "10751|10762"},
    {"drama", "18", "18"},
}};

}  // namespace

std::optional<std::string_view> mood_genres(std::string_view mood, std::string_view kind) {
  const auto found = std::find_if(kMoods.begin(), kMoods.end(), [&](const Mood& m) { return m.name == mood; });
  if (found == kMoods.end()) return std::nullopt;
  if (kind == "movie") return found->movie;
  if (kind == "tv") return found->tv;
  return std::nullopt;
}

}  // namespace duskreel_service::tmdb
