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

#include "core/data/schema.hpp"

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
  // The catalogue the id belongs to ("demo", "tmdb"); empty for a row followed before the program
  // knew its service's catalogue (see store::record_catalogue). Not part of the page's form.
  std::string catalogue;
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

// Which catalogue the titles are followed in. A service names its catalogue in its about answer;
// ids of two catalogues are both plain numbers, so every row records its catalogue and everything
// that matches or sends ids (follow checks, the episode check, the widget, the feed, the link with
// the browser) reads only the rows of the current one. Rows of another catalogue are kept as
// they were, never matched, updated or overwritten, and can still be unfollowed.
//
// The current catalogue is the one the last about answer named, kept in the settings under
// `catalogue_key`; empty until a first answer names one.
inline constexpr const char* catalogue_key = "catalogue";
// After a switch of catalogue, the notice the pages show until the user has read it: JSON
// {"from": the catalogue before, "to": the one now}; empty when there is none.
inline constexpr const char* catalogue_notice_key = "catalogue.notice";

std::string current_catalogue(ferrow_core::Db& db);

namespace store {
// Writes answer the database's error: a change the user was told about must have been stored.
// Without a catalogue, an operation is on the rows of the current one.

// Keeps an existing row as it is; a new row is stamped with added_at and recorded in the item's
// catalogue, or the current one when the item names none.
tl::expected<void, std::string> add(ferrow_core::Db& db, const WatchItem& item,
                                    std::int64_t added_at = ferrow_core::now_ms());
std::vector<WatchItem> list(ferrow_core::Db& db);
std::vector<WatchItem> list(ferrow_core::Db& db, const std::string& catalogue);
// The rows of every other catalogue than the current one: kept, not updated.
std::vector<WatchItem> kept(ferrow_core::Db& db);
// Every row of every catalogue (a backup).
std::vector<WatchItem> list_all(ferrow_core::Db& db);
tl::expected<void, std::string> remove(ferrow_core::Db& db, std::int64_t tmdb_id, const std::string& type);
tl::expected<void, std::string> remove(ferrow_core::Db& db, const std::string& catalogue, std::int64_t tmdb_id,
                                       const std::string& type);
bool contains(ferrow_core::Db& db, std::int64_t tmdb_id, const std::string& type);
// The number of titles followed, without reading them.
std::int64_t count(ferrow_core::Db& db);
std::int64_t count(ferrow_core::Db& db, const std::string& catalogue);
std::int64_t count_all(ferrow_core::Db& db);
// `checked_at` (milliseconds since 1970) is when the facts were fetched.
tl::expected<void, std::string> update_next(ferrow_core::Db& db, std::int64_t tmdb_id, const std::string& type,
                                            const EpisodeFacts& facts, std::int64_t checked_at = ferrow_core::now_ms());
tl::expected<void, std::string> update_next(ferrow_core::Db& db, const std::string& catalogue, std::int64_t tmdb_id,
                                            const std::string& type, const EpisodeFacts& facts,
                                            std::int64_t checked_at = ferrow_core::now_ms());

// One row's new next-episode facts.
struct NextUpdate {
  std::int64_t tmdb_id;
  std::string type;
  EpisodeFacts facts;
};
// Every update in one transaction: one commit for a whole episode check, or none of it.
tl::expected<void, std::string> update_next_all(ferrow_core::Db& db, const std::vector<NextUpdate>& updates,
                                                std::int64_t checked_at = ferrow_core::now_ms());
// The same, on the rows of the catalogue the check read: a switch of catalogue while the answers
// were on their way does not make them facts of the other catalogue's titles.
tl::expected<void, std::string> update_next_all(ferrow_core::Db& db, const std::string& catalogue,
                                                const std::vector<NextUpdate>& updates,
                                                std::int64_t checked_at = ferrow_core::now_ms());

// What recording a service's catalogue changed.
struct CatalogueRecorded {
  bool switched = false;   // another catalogue was the current one: the pages tell the user
  std::string previous;    // the catalogue before (empty: none was known)
  std::int64_t adopted = 0;  // rows followed before any catalogue was known, now of this one
};
// Makes `name` the current catalogue, in one transaction. Rows that record no catalogue were
// followed when the program had only ever known one service catalogue, the one that answers
// first: they take this name. A switch from another catalogue leaves the notice for the pages.
tl::expected<CatalogueRecorded, std::string> record_catalogue(ferrow_core::Db& db, const std::string& name);
}  // namespace store

// The most characters a stored text may have (a title, an episode name, a poster path): far above
// any real one, and what keeps one entry from costing megabytes in every list, backup and feed.
inline constexpr std::size_t max_text_chars = 4096;

// Raised with every change of the database's layout; an older program refuses a newer file.
// 2: every row of the watchlist records its catalogue, which is part of its key.
inline constexpr int schema_version = 2;

// The database's steps: the watchlist as the first version made it, then each migration since.
std::vector<ferrow_core::SchemaStep> schema_steps();

// The watchlist of version 1, the first step on every file (a file that has it already is left
// as it is; a new one is then migrated like any other).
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

// Version 2: the table made again with the catalogue in each row and in the key; rows followed
// before take the empty catalogue until the first about answer names theirs.
inline constexpr const char* watchlist_catalogue_migration =
    "ALTER TABLE watchlist RENAME TO watchlist_v1;\n"
    "CREATE TABLE watchlist (\n"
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
    "        catalogue TEXT NOT NULL DEFAULT '',\n"
    "        PRIMARY KEY (catalogue, tmdb_id, type)\n"
    "    );\n"
    "INSERT INTO watchlist(tmdb_id, type, title, poster, year, rating, seasons, next_ep_name, next_air_date, "
    "next_season, next_episode, last_air_date, status, last_checked, added_at, catalogue) "
    "SELECT tmdb_id, type, title, poster, year, rating, seasons, next_ep_name, next_air_date, next_season, "
    "next_episode, last_air_date, status, last_checked, added_at, '' FROM watchlist_v1;\n"
    "DROP TABLE watchlist_v1;";

}  // namespace duskreel_lib
