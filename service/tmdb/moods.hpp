#pragma once
// The moods of Tonight as TMDB genres: an editorial choice, kept in this one table.
#include <optional>
#include <string_view>

namespace duskreel_service::tmdb {

// The with_genres value of a discover request for a mood and a kind ("movie" or "tv"): TMDB genre
// ids, "|" for any of them, "," for all of them. Nothing for an unknown mood or kind.
std::optional<std::string_view> mood_genres(std::string_view mood, std::string_view kind);

}  // namespace duskreel_service::tmdb
