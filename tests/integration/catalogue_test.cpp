// Which catalogue the followed titles come from, on real database files and against the stand-in:
// the update of a version-1 file, ids never matched across catalogues (follow state, episode check,
// widget, feed, command line), a switch recorded and told once, and stored answers older than six
// months dropped at start.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>

#include "core/data/db.hpp"
#include "core/net/http.hpp"
#include "product/calendar.hpp"
#include "product/catalogue.hpp"
#include "product/jobs.hpp"
#include "product/store.hpp"
#include "product/upnext.hpp"
#include "tests/support/service.hpp"
#include "tests/support/support.hpp"

using nlohmann::json;
using test_support::ServiceTest;
using test_support::TempDir;
namespace store = duskreel_lib::store;

namespace {

// --- a file as an earlier version left it ---

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << "\n" << sql;
}

// Rows as plain text, every column, read from a connection of the test's own.
std::vector<std::string> rows_of(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  std::vector<std::string> rows;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const auto* text = sqlite3_column_text(statement, i);
        row += (i ? "|" : "") + (text ? std::string(reinterpret_cast<const char*>(text)) : std::string("NULL"));
      }
      rows.push_back(row);
    }
  } else {
    rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

int version_of(const std::filesystem::path& file) {
  const auto rows = rows_of(file, "PRAGMA user_version");
  return rows.size() == 1 ? std::stoi(rows[0]) : -1;
}

constexpr const char* v1_columns =
    "tmdb_id, type, title, poster, year, rating, seasons, next_ep_name, next_air_date, next_season, next_episode, "
    "last_air_date, status, last_checked, added_at";

// A database as version 1 of the program wrote it (or version 0, which had the same tables and
// recorded no version), with four followed titles, a setting and a stored answer.
void write_old_file(const std::filesystem::path& file, int version) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  exec(db, "PRAGMA journal_mode=WAL");
  exec(db, "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  exec(db, "CREATE TABLE notif_log (id TEXT NOT NULL, day TEXT NOT NULL, PRIMARY KEY (id, day))");
  exec(db, "CREATE TABLE http_cache (url TEXT PRIMARY KEY, body TEXT NOT NULL, fetched_at INTEGER NOT NULL)");
  exec(db, duskreel_lib::watchlist_schema);
  exec(db, fmt::format("INSERT INTO watchlist({}) VALUES "
                       "(201, 'tv', 'The Lantern Keepers', 'https://img/201.svg', '2020', 8.4, 3, 'Fog Bell', "
                       "'2025-03-06', 3, 5, '2025-02-27', 'Returning Series', 1700000000000, 1600000000000), "
                       "(301, 'tv', 'Thornwood', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 2), "
                       "(301, 'movie', 'Ferris Wheel Nights', NULL, '2018', 6.5, NULL, NULL, NULL, NULL, NULL, NULL, "
                       "NULL, NULL, 3), "
                       "(101, 'movie', 'The Quiet Heist', '', '2019', 7.5, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                       "NULL, 4)",
                       v1_columns));
  exec(db, "INSERT INTO settings(key, value) VALUES ('notifications', '0')");
  exec(db, "INSERT INTO http_cache(url, body, fetched_at) VALUES ('https://svc/api/trending', '{}', 5)");
  exec(db, fmt::format("PRAGMA user_version={}", version));
  sqlite3_close(db);
}

class OldFile : public ::testing::TestWithParam<int> {};

TEST_P(OldFile, IsUpdatedToRecordEachTitlesCatalogueKeepingEveryRowAsItWas) {
  TempDir dir;
  const auto file = dir / "ferrow.sqlite";
  write_old_file(file, GetParam());
  const auto before = rows_of(file, fmt::format("SELECT {} FROM watchlist ORDER BY added_at", v1_columns));
  ASSERT_EQ(before.size(), 4u);

  {
    auto db = duskreel_lib::open_database(file);
    ASSERT_TRUE(db) << db.error().text;
    EXPECT_EQ(version_of(file), duskreel_lib::schema_version);
    // Every column kept, and no catalogue known yet.
    EXPECT_EQ(rows_of(file, fmt::format("SELECT {} FROM watchlist ORDER BY added_at", v1_columns)), before);
    EXPECT_EQ(rows_of(file, "SELECT DISTINCT catalogue FROM watchlist"), std::vector<std::string>{""});
    EXPECT_EQ(rows_of(file, "SELECT name FROM sqlite_master WHERE name LIKE 'watchlist%' ORDER BY name"),
              std::vector<std::string>{"watchlist"});
    EXPECT_EQ(rows_of(file, "SELECT value FROM settings WHERE key='notifications'"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows_of(file, "SELECT url FROM http_cache"), std::vector<std::string>{"https://svc/api/trending"});
    // The rows followed before are the current ones until a catalogue is named.
    EXPECT_EQ(store::list(**db).size(), 4u);
    EXPECT_TRUE(store::contains(**db, 301, "movie"));

    // The first catalogue named takes them; the same id can then be followed in another.
    auto recorded = store::record_catalogue(**db, "demo");
    ASSERT_TRUE(recorded) << recorded.error();
    EXPECT_FALSE(recorded->switched);
    EXPECT_EQ(recorded->adopted, 4);
    ASSERT_TRUE(store::add(**db, {.tmdb_id = 201, .type = "tv", .title = "Another 201", .catalogue = "tmdb"}, 9));
    EXPECT_EQ(rows_of(file, "SELECT catalogue, title FROM watchlist WHERE tmdb_id=201 ORDER BY catalogue"),
              (std::vector<std::string>{"demo|The Lantern Keepers", "tmdb|Another 201"}));
  }
  // Opened again, the update is not run again.
  auto again = duskreel_lib::open_database(file);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(version_of(file), duskreel_lib::schema_version);
  EXPECT_EQ(store::list_all(**again).size(), 5u);
  EXPECT_EQ(duskreel_lib::current_catalogue(**again), "demo");
}

INSTANTIATE_TEST_SUITE_P(Versions, OldFile, ::testing::Values(0, 1),
                         [](const auto& info) { return fmt::format("Version{}", info.param); });

TEST(OldFileUpdate, AnUpdateThatFailsLeavesTheFileAsItWas) {
  TempDir dir;
  const auto file = dir / "ferrow.sqlite";
  write_old_file(file, 1);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    exec(db, "CREATE TABLE watchlist_v1 (x)");  // in the way of the update's first step
    sqlite3_close(db);
  }
  const auto before = rows_of(file, "SELECT * FROM watchlist ORDER BY added_at");
  auto db = duskreel_lib::open_database(file);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind, ferrow_core::OpenError::Kind::unusable);
  EXPECT_NE(db.error().text.find("the update of the database to version 2 failed"), std::string::npos)
      << db.error().text;
  EXPECT_EQ(version_of(file), 1);
  EXPECT_EQ(rows_of(file, "SELECT * FROM watchlist ORDER BY added_at"), before);
}

TEST(OldFileUpdate, ANewFileIsMadeAtTheLatestVersion) {
  TempDir dir;
  const auto file = dir / "ferrow.sqlite";
  auto db = duskreel_lib::open_database(file);
  ASSERT_TRUE(db) << db.error().text;
  EXPECT_EQ(version_of(file), duskreel_lib::schema_version);
  EXPECT_EQ(rows_of(file, "SELECT COUNT(*) FROM pragma_table_info('watchlist') WHERE name='catalogue'"),
            std::vector<std::string>{"1"});
}

// A series followed before any catalogue was known, whose first facts arrive after the first
// catalogue adopted it: the facts are stored on the adopted row.
TEST(FirstCatalogue, FactsOfARowAdoptedMeanwhileAreKept) {
  TempDir dir;
  auto db = duskreel_lib::open_database(dir / "ferrow.sqlite");
  ASSERT_TRUE(db) << db.error().text;
  ASSERT_TRUE(store::add(**db, {.tmdb_id = 42, .type = "tv", .title = "Salt & Ember"}, 1000));
  ASSERT_TRUE(store::record_catalogue(**db, "demo"));
  duskreel_lib::EpisodeFacts facts;
  facts.seasons = 2;
  facts.next = duskreel_lib::NextEpisode{"Homecoming", "2025-03-07", 2, 5};
  ASSERT_TRUE(store::update_next(**db, "", 42, "tv", facts, 2000));
  const auto rows = store::list(**db);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].catalogue, "demo");
  EXPECT_EQ(rows[0].next_air_date, "2025-03-07") << "the first facts were lost to the adoption";
}

// --- stored answers ---

TEST(StoredAnswers, ThoseOlderThanSixMonthsAreDroppedFromARealFile) {
  TempDir dir;
  const auto file = dir / "ferrow.sqlite";
  const std::int64_t now = 1'800'000'000'000;
  const std::int64_t day = 86'400'000;
  {
    auto db = duskreel_lib::open_database(file);
    ASSERT_TRUE(db) << db.error().text;
    (*db)->cache_put("https://svc/a-year-old", "{}", now - 365 * day);
    (*db)->cache_put("https://svc/just-past-six-months", "{}", now - 183 * day - 1);
    (*db)->cache_put("https://svc/just-within-six-months", "{}", now - 183 * day);
    (*db)->cache_put("https://svc/a-month-old", "{}", now - 30 * day);
    (*db)->cache_put("https://svc/fresh", "{}", now);
    auto dropped = ferrow_core::Http::drop_old_answers(**db, now);
    ASSERT_TRUE(dropped) << dropped.error();
    EXPECT_EQ(*dropped, 2);
  }
  EXPECT_EQ(rows_of(file, "SELECT url FROM http_cache ORDER BY fetched_at"),
            (std::vector<std::string>{"https://svc/just-within-six-months", "https://svc/a-month-old",
                                      "https://svc/fresh"}));
  // The old ones are found through the index, not by reading every stored body.
  const auto plan = rows_of(file, "EXPLAIN QUERY PLAN DELETE FROM http_cache WHERE fetched_at < 1");
  ASSERT_FALSE(plan.empty());
  EXPECT_NE(plan.back().find("http_cache_by_age"), std::string::npos) << plan.back();
}

// --- against the stand-in ---

class Catalogues : public ServiceTest {
 protected:
  // What the stand-in's about answer says, as its switch sets it ({} for its own words).
  void stand_in_says(const json& about) {
    auto response = server().client()->Post("/__control/about", about.dump(), "application/json");
    ASSERT_TRUE(response && response->status == 200) << (response ? response->body : "no answer");
  }
  void record(const std::string& name) { ASSERT_TRUE(store::record_catalogue(app().db(), name)); }
  json call(const std::string& command, const json& args = json::object()) {
    auto answer = app().call(command, args);
    EXPECT_TRUE(answer) << command << ": " << (answer ? "" : answer.error());
    return answer ? json(*answer) : json();
  }
  // Titles of the rows a command answers, with their catalogue when it names one.
  static std::vector<std::string> titles(const json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows)
      out.push_back(row.value("catalogue", std::string()) + (row.contains("catalogue") ? ":" : "") +
                    row["title"].get<std::string>());
    return out;
  }
  std::string feed() {
    auto path = duskreel_lib::calendar::write_feed(app().core());
    EXPECT_TRUE(path) << (path ? "" : path.error());
    std::ifstream in(*path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> command_line_titles() {
    auto rows = duskreel_lib::upnext::read_rows(app().dir() / "ferrow.sqlite", {2025, 3, 6});
    EXPECT_TRUE(rows) << (rows ? "" : rows.error());
    std::vector<std::string> out;
    if (rows)
      for (const auto& row : *rows) out.push_back(row.item.title);
    return out;
  }
  // A series followed in a catalogue, with a next episode known (so the widget and feed list it).
  void follow(const std::string& catalogue, std::int64_t id, const std::string& title, const std::string& next_date) {
    ASSERT_TRUE(store::add(app().db(), {.tmdb_id = id, .type = "tv", .title = title, .catalogue = catalogue}));
    duskreel_lib::EpisodeFacts facts;
    facts.seasons = 1;
    facts.next = duskreel_lib::NextEpisode{"Old news", next_date, 1, 1};
    ASSERT_TRUE(store::update_next(app().db(), catalogue, id, "tv", facts, 1000));
  }
};

// The same id in two catalogues: everything that matches or sends ids sees the current one's only.
TEST_F(Catalogues, IdsAreNeverMatchedAcrossCatalogues) {
  record("demo");
  follow("demo", 201, "Demo Lantern", "2099-01-01");
  follow("demo", 202, "Demo Only", "2099-01-02");
  ASSERT_TRUE(store::add(app().db(), {.tmdb_id = 101, .type = "movie", .title = "Demo Film", .catalogue = "demo"}));
  record("tmdb");
  follow("tmdb", 201, "Tmdb 201", "2099-02-01");
  stand_in_says({{"catalogue", "tmdb"}});

  struct Case {
    const char* what;
    std::function<json()> seen;
    json expected;
  };
  const Case cases[] = {
      {"the list (Following, Tonight, the widget, the link sync)", [&] { return json(titles(call("watchlist_list"))); },
       {"Tmdb 201"}},
      {"the count in the navigation", [&] { return call("watchlist_count"); }, 1},
      {"the kept titles", [&] { return json(titles(call("watchlist_kept"))); },
       {"demo:Demo Film", "demo:Demo Lantern", "demo:Demo Only"}},
      {"tv 201 is followed", [&] { return call("title_details", {{"kind", "tv"}, {"id", 201}})["inWatchlist"]; }, true},
      {"tv 202 is not (only in demo)",
       [&] { return call("title_details", {{"kind", "tv"}, {"id", 202}})["inWatchlist"]; }, false},
      {"movie 101 is not (only in demo)",
       [&] { return call("title_details", {{"kind", "movie"}, {"id", 101}})["inWatchlist"]; }, false},
      {"the command line's up next", [&] { return json(command_line_titles()); }, {"Tmdb 201"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.seen(), c.expected);
  }

  // The feed: one event, the tmdb series', whose UID names its catalogue.
  const auto text = feed();
  EXPECT_NE(text.find("SUMMARY:Tmdb 201 S1E1"), std::string::npos) << text;
  EXPECT_EQ(text.find("Demo"), std::string::npos) << text;
  EXPECT_NE(text.find("UID:tmdb-tv-201-s1e1@duskreel.ferrow"), std::string::npos) << text;

  // The episode check asks for the tmdb series only and updates only its row.
  duskreel_lib::episode_check(app().app());
  std::vector<std::string> asked;
  for (const auto& target : request_log())
    if (target.starts_with("/api/next-episodes")) asked.push_back(target);
  EXPECT_EQ(asked, std::vector<std::string>{"/api/next-episodes?ids=tv:201"});
  const auto notified = app().notifications();
  for (const auto& n : notified) EXPECT_EQ(n["title"].get<std::string>().find("Demo"), std::string::npos) << n;
  for (const auto& item : store::list_all(app().db())) {
    SCOPED_TRACE(item.catalogue + ":" + item.title);
    if (item.catalogue == "tmdb") EXPECT_NE(item.last_checked, 1000);
    else if (item.type == "tv") EXPECT_EQ(item.last_checked, 1000);  // kept as it was
    else EXPECT_EQ(item.last_checked, std::nullopt);
  }

  // Unfollowing the current title leaves the kept one; a kept one can be unfollowed by its catalogue.
  call("watchlist_remove", {{"tmdbId", 201}, {"kind", "tv"}});
  EXPECT_EQ(call("watchlist_list"), json::array());
  EXPECT_EQ(titles(call("watchlist_kept")), (std::vector<std::string>{"demo:Demo Film", "demo:Demo Lantern", "demo:Demo Only"}));
  call("watchlist_remove", {{"tmdbId", 201}, {"kind", "tv"}, {"catalogue", "demo"}});
  EXPECT_EQ(titles(call("watchlist_kept")), (std::vector<std::string>{"demo:Demo Film", "demo:Demo Only"}));
}

// A follow records the catalogue followed in now; its first facts are fetched for that catalogue.
TEST_F(Catalogues, AFollowIsRecordedInTheCurrentCatalogue) {
  record("demo");
  call("watchlist_add", {{"item", {{"tmdbId", 203}, {"type", "tv"}, {"title", "Orbit of Small Things"}}}});
  const auto rows = store::list_all(app().db());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].catalogue, "demo");
  EXPECT_TRUE(rows[0].next_air_date.has_value()) << "the first facts were not stored";
}

// Rows followed before the program knew any catalogue are the first named one's.
TEST_F(Catalogues, TheFirstAboutAnswerAdoptsTheTitlesFollowedBeforeWithoutANotice) {
  follow("", 201, "From before", "2099-01-01");
  duskreel_lib::catalogue::check(app().app());
  EXPECT_EQ(duskreel_lib::current_catalogue(app().db()), "demo");
  EXPECT_EQ(store::list_all(app().db())[0].catalogue, "demo");
  const auto state = call("catalogue_about");
  EXPECT_EQ(state["catalogue"], "demo");
  EXPECT_EQ(state["notice"], nullptr);
  EXPECT_EQ(state["kept"], 0);
  EXPECT_EQ(state["about"]["webSource"], "Bing");
  EXPECT_EQ(state["about"]["regionName"], "the US");
  EXPECT_EQ(events("catalogue-changed").size(), 1u);
  EXPECT_TRUE(events("watchlist-changed").empty());
}

// A switch at start: recorded, told once through the pages' notice, the old titles kept.
TEST_F(Catalogues, ASwitchIsToldOnceAndKeepsTheOldTitles) {
  record("demo");
  follow("demo", 201, "Demo Lantern", "2099-01-01");
  follow("demo", 202, "Demo Salt", "2099-01-02");
  call("api_get", {{"path", "/api/trending"}, {"maxAgeSec", 21600}});
  ASSERT_TRUE(app().core().http->stored(app().db(), "/api/trending")) << "the demo catalogue's answer was not stored";
  stand_in_says({{"catalogue", "tmdb"},
                 {"region", "GB"},
                 {"regionName", "the UK"},
                 {"regionAdjective", "UK"},
                 {"attribution", "Streaming availability data provided by JustWatch."},
                 {"webSource", nullptr}});
  duskreel_lib::catalogue::check(app().app());
  EXPECT_EQ(duskreel_lib::current_catalogue(app().db()), "tmdb");
  EXPECT_EQ(events("catalogue-changed").size(), 1u);
  EXPECT_EQ(events("watchlist-changed").size(), 1u);
  auto state = call("catalogue_about");
  EXPECT_EQ(state["notice"], json({{"from", "demo"}, {"to", "tmdb"}, {"kept", 2}}));
  EXPECT_EQ(state["kept"], 2);
  EXPECT_EQ(state["about"]["regionName"], "the UK");
  EXPECT_EQ(state["about"]["attribution"], "Streaming availability data provided by JustWatch.");
  EXPECT_EQ(state["about"]["webSource"], nullptr);
  EXPECT_FALSE(app().core().http->stored(app().db(), "/api/trending")) << "the other catalogue's answer is still shown";

  // Read again at the next start: nothing new to tell.
  duskreel_lib::catalogue::check(app().app());
  EXPECT_EQ(events("watchlist-changed").size(), 1u);
  EXPECT_EQ(call("catalogue_about")["notice"]["kept"], 2);

  // Read by the user: gone for good.
  EXPECT_EQ(call("catalogue_notice_dismiss"), nullptr);
  EXPECT_EQ(call("catalogue_about")["notice"], nullptr);
  EXPECT_EQ(store::list_all(app().db()).size(), 2u);

  // Back to the first catalogue: its titles are followed again, the switch told again.
  stand_in_says(json::object());
  duskreel_lib::catalogue::check(app().app());
  state = call("catalogue_about");
  EXPECT_EQ(state["notice"], json({{"from", "tmdb"}, {"to", "demo"}, {"kept", 0}}));
  EXPECT_EQ(titles(call("watchlist_list")), (std::vector<std::string>{"Demo Lantern", "Demo Salt"}));
}

// The service switched while the program ran: the episode check's answer names the other
// catalogue, so nothing is matched and the switch is recorded.
TEST_F(Catalogues, AnEpisodeCheckAnsweredFromAnotherCatalogueChecksNothing) {
  record("demo");
  follow("demo", 201, "Demo Lantern", "2000-01-01");
  stand_in_says({{"catalogue", "tmdb"}});
  duskreel_lib::episode_check(app().app());
  EXPECT_TRUE(app().notifications().empty());
  EXPECT_EQ(store::list_all(app().db())[0].next_air_date, "2000-01-01");
  EXPECT_EQ(duskreel_lib::current_catalogue(app().db()), "tmdb");
  EXPECT_EQ(call("catalogue_about")["notice"]["from"], "demo");
}

// Out of reach, the stored about answer is older than what was recorded since: it switches nothing.
TEST_F(Catalogues, AStoredAboutAnswerNeverSwitches) {
  record("demo");
  duskreel_lib::catalogue::check(app().app());  // stores the demo answer
  record("tmdb");
  fault({{"path", "/api/about"}, {"close", true}});
  duskreel_lib::catalogue::check(app().app());
  EXPECT_EQ(duskreel_lib::current_catalogue(app().db()), "tmdb");
}

// At start: old answers go before anything reads them, and the catalogue is asked for.
TEST_F(Catalogues, StartDropsOldAnswersAndAsksForTheCatalogue) {
  const auto now = ferrow_core::now_ms();
  app().db().cache_put("https://old.invalid/api/trending", "{}", now - 200LL * 86'400'000);
  app().db().cache_put("https://old.invalid/api/search?q=x", "{}", now - 10LL * 86'400'000);
  duskreel_lib::catalogue::start(app().app());
  EXPECT_FALSE(app().db().cache_get("https://old.invalid/api/trending"));
  EXPECT_TRUE(app().db().cache_get("https://old.invalid/api/search?q=x"));
  EXPECT_TRUE(test_support::eventually([&] { return duskreel_lib::current_catalogue(app().db()) == "demo"; }));
}

}  // namespace
