#pragma once
// The watchlist: the titles the user follows, in the shared database.

namespace duskreel_lib {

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
