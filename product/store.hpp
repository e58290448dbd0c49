#pragma once
// The watchlist: the titles the user follows, in the shared database.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/base/time.hpp"

namespace ferrow_core {
class Db;
struct OpenError;
}

namespace duskreel_lib {

struct NextEpisode {
  std::string name;
  std::string air_date;
  std::int64_t season = 0;
  std::int64_t episode = 0;
};

struct WatchItem {
  std::int64_t tmdb_id = 0;
  std::string type;
  std::string title;
  std::optional<std::string> poster;
  std::optional<std::string> year;
  std::optional<double> rating;
  std::optional<std::int64_t> seasons;
  std::optional<std::string> next_ep_name;
  std::optional<std::string> next_air_date;
  std::optional<std::int64_t> next_season;
  std::optional<std::int64_t> next_episode;
  std::optional<std::string> last_air_date;
  std::optional<std::string> status;
  std::optional<std::int64_t> last_checked;
  std::int64_t added_at = 0;
};

// What the service knows about a series' episodes, read from one next-episodes result.
struct EpisodeFacts {
  std::optional<std::int64_t> seasons;
  std::optional<NextEpisode> next;
  std::optional<std::string> last_air_date;
  std::optional<std::string> status;
};
EpisodeFacts read_episode_facts(const nlohmann::json& result);

// An object's member as a signed 64-bit integer; none when absent, not an integer or too large.
std::optional<std::int64_t> integer_member(const nlohmann::json& object, const char* key);
// An object's member as text; none when absent or not a string.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key);

// The page's form of an item; every member present, a rating that is not finite written as null.
nlohmann::ordered_json to_json(const WatchItem& item);
// The page's item: tmdbId, type and title required; year a string or null; the rest optional.
tl::expected<WatchItem, std::string> watch_item_from_json(const nlohmann::json& value);

// The program's database file with the watchlist's table, as the program and its command line open it.
tl::expected<std::shared_ptr<ferrow_core::Db>, ferrow_core::OpenError> open_database(const std::filesystem::path& file);

namespace store {
// Writes answer the database's error: a change the user was told about must have been stored.

// Keeps an existing row as it is; a new row is stamped with added_at.
tl::expected<void, std::string> add(ferrow_core::Db& db, const WatchItem& item,
                                    std::int64_t added_at = ferrow_core::now_ms());
std::vector<WatchItem> list(ferrow_core::Db& db);
tl::expected<void, std::string> remove(ferrow_core::Db& db, std::int64_t tmdb_id, const std::string& type);
bool contains(ferrow_core::Db& db, std::int64_t tmdb_id, const std::string& type);
// The number of titles followed, without reading them.
std::int64_t count(ferrow_core::Db& db);
// `checked_at` (milliseconds since 1970) is when the facts were fetched.
tl::expected<void, std::string> update_next(ferrow_core::Db& db, std::int64_t tmdb_id, const std::string& type,
                                            const EpisodeFacts& facts, std::int64_t checked_at = ferrow_core::now_ms());

// One row's new next-episode facts.
struct NextUpdate {
  std::int64_t tmdb_id;
  std::string type;
  EpisodeFacts facts;
};
// Every update in one transaction: one commit for a whole episode check, or none of it.
tl::expected<void, std::string> update_next_all(ferrow_core::Db& db, const std::vector<NextUpdate>& updates,
                                                std::int64_t checked_at = ferrow_core::now_ms());
}  // namespace store

// The most characters a stored text may have (a title, an episode name, a poster path): far above
// any real one, and what keeps one entry from costing megabytes in every list, backup and feed.
inline constexpr std::size_t max_text_chars = 4096;

// Raised with every change of the database's layout; an older program refuses a newer file.
inline constexpr int schema_version = 1;

inline constexpr const char* watchlist_schema =
    "CREATE TABLE IF NOT EXISTS watchlist (\n"
    "        tmdb_id INTEGER NOT NULL,\n"
    "        type TEXT NOT NULL,\n"
    "        title TEXT NOT NULL,\n"
    "        poster TEXT,\n"
    "        year TEXT,\n"
    "        rating REAL,\n"
    "        seasons INTEGER,\n"
    "        next_ep_name TEXT,\n"
    "        next_air_date TEXT,\n"
    "        next_season INTEGER,\n"
    "        next_episode INTEGER,\n"
    "        last_air_date TEXT,\n"
    "        status TEXT,\n"
    "        last_checked INTEGER,\n"
    "        added_at INTEGER NOT NULL,\n"
    "        PRIMARY KEY (tmdb_id, type)\n"
    "    )";

}  // namespace duskreel_lib
