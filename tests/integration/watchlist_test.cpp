// The watchlist store and its commands on a real database, with the stand-in service.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include <thread>

#include "core/data/db.hpp"
#include "product/store.hpp"
#include "tests/support/service.hpp"

using nlohmann::json;
using test_support::ServiceTest;

namespace {

// Checks the watchlist commands by what ends up in the database, what the service was asked and
// how often pages were told of a change. Adding a series stores it and also asks the service for
// its next episode, so a test arms that answer, or a failure, before calling add; a film asks
// nothing. Reads go through the watchlist_list command, so the checks see what a page would.
// Database failures are provoked with triggers that refuse a statement, or with a second
// connection that holds the lock.
class Watchlist : public ServiceTest {
 protected:
  json list() { return *app().call("watchlist_list"); }
  // Returns nothing because a fatal assertion leaves the function with a plain return.
  void add(const json& item) { ASSERT_TRUE(app().call("watchlist_add", {{"item", item}})); }
  void serve_next_episodes(const json& results) {
    fault({{"path", "/api/next-episodes"}, {"status", 200}, {"body", json{{"results", results}}.dump()}});
  }
};

// Runs SQL on the program's database from a connection of its own.
void run_sql(ferrow_core::Db& db, const std::string& sql) {
  // The guard is held until the function returns, so the lock is free again for the command the
  // test calls next.
  auto guard = db.lock();
  auto query = guard.query(sql);
  ASSERT_TRUE(query) << query.error();
  ASSERT_TRUE(query->run()) << sql;
}

// Every write the program acknowledges is stored: a write the database refuses answers the
// database's error, tells no page of a change, and leaves what was stored as it was.
TEST_F(Watchlist, AWriteTheDatabaseRefusesAnswersItsErrorAndChangesNothing) {
  add({{"tmdbId", 7}, {"type", "movie"}, {"title", "Kept"}});
  struct Case {
    const char* refused;  // the statement the trigger stops
    const char* command;
    json args;
  };
  // The removal names the film added above: a row trigger fires only for a row that is really
  // deleted, so without it the command would succeed.
  const Case cases[] = {
      {"INSERT ON watchlist", "watchlist_add", {{"item", {{"tmdbId", 8}, {"type", "movie"}, {"title", "New"}}}}},
      {"DELETE ON watchlist", "watchlist_remove", {{"tmdbId", 7}, {"kind", "movie"}}},
      {"INSERT ON settings", "widget_set", {{"on", true}}},
      {"INSERT ON settings", "settings_set", {{"key", "notifications"}, {"value", "0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // RAISE(ABORT) undoes the statement and makes its text the error message, which has to reach
    // the caller word for word.
    run_sql(app().db(), fmt::format("CREATE TRIGGER refuse BEFORE {} BEGIN SELECT RAISE(ABORT, 'refused by the test'); END",
                                    c.refused));
    const auto stored = list();
    const auto settings = *app().call("settings_all");
    // The count is compared, not emptiness, because the add at the top has already sent one event.
    const auto changes = events("watchlist-changed").size();
    const auto answer = app().call(c.command, c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "refused by the test");
    EXPECT_EQ(list(), stored);
    EXPECT_EQ(*app().call("settings_all"), settings);
    EXPECT_EQ(events("watchlist-changed").size(), changes);
    // The next case creates a trigger of the same name, and one left in place would also refuse
    // its statement.
    run_sql(app().db(), "DROP TRIGGER refuse");
  }
}

// The facts of a new series that cannot be stored are left for the episode check; the follow is kept.
TEST_F(Watchlist, ASeriesWhoseFactsCannotBeStoredIsStillFollowed) {
  // Only updates are refused, so the insert of the new row goes through and the later step that
  // writes the facts fails.
  run_sql(app().db(), "CREATE TRIGGER refuse BEFORE UPDATE ON watchlist BEGIN SELECT RAISE(ABORT, 'refused'); END");
  add({{"tmdbId", 203}, {"type", "tv"}, {"title", "Series 203"}});
  const auto items = list();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["nextAirDate"], nullptr);
}

// Another program holding the database (the command line's import, say) is waited for a few
// seconds; one that holds it longer gets a clear error, and nothing is stored.
TEST_F(Watchlist, AWriteWaitsForAnotherProgramsLockThenGivesUpClearly) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((app().dir() / "ferrow.sqlite").c_str(), &other), SQLITE_OK);
  // The lock is taken on the calling thread before this returns, so the command that follows is
  // sure to meet it. Only the release happens on the new thread.
  const auto hold = [other](std::chrono::milliseconds how_long) {
    EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    return std::thread([other, how_long] {
      std::this_thread::sleep_for(how_long);
      sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
  };
  auto brief = hold(std::chrono::milliseconds(500));
  EXPECT_TRUE(app().call("watchlist_add", {{"item", {{"tmdbId", 1}, {"type", "movie"}, {"title", "Waited"}}}}));
  brief.join();

  auto long_hold = hold(ferrow_core::Db::busy_wait + std::chrono::seconds(2));
  const auto answer = app().call("watchlist_add", {{"item", {{"tmdbId", 2}, {"type", "movie"}, {"title", "Refused"}}}});
  // The thread still needs the connection for its COMMIT, so it has to finish before the
  // connection is closed.
  long_hold.join();
  sqlite3_close(other);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), ferrow_core::Db::busy_text);
  // One row proves both halves: the add that waited was stored and the one that gave up left
  // nothing.
  const auto items = list();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["title"], "Waited");
}

TEST_F(Watchlist, AnEmptyListIsAnEmptyArray) { EXPECT_EQ(list(), json::array()); }

TEST_F(Watchlist, AddingAFilmStoresOneRowAndAsksNothing) {
  add({{"tmdbId", 101}, {"type", "movie"}, {"title", "The Quiet Heist"}, {"poster", nullptr}, {"year", "2019"},
       {"rating", 7.5}, {"addedAt", 0}});
  const auto items = list();
  ASSERT_EQ(items.size(), 1u);
  const auto& item = items[0];
  EXPECT_EQ(item["tmdbId"], 101);
  EXPECT_EQ(item["year"], "2019");
  EXPECT_EQ(item["rating"], 7.5);
  EXPECT_EQ(item["nextAirDate"], nullptr);
  EXPECT_EQ(item["lastChecked"], nullptr);
  // The item was sent with a time of 0, so a positive value shows that the program sets the time
  // itself.
  EXPECT_GT(item["addedAt"].get<std::int64_t>(), 0);
  // Members without a value are written as null, not left out, so the count stays at fifteen.
  EXPECT_EQ(item.size(), 15u);
  EXPECT_EQ(events("watchlist-changed").size(), 1u);
  EXPECT_EQ(requests_to("/api/next-episodes"), 0);
}

TEST_F(Watchlist, AddingASeriesStoresWhatTheServiceKnows) {
  add({{"tmdbId", 203}, {"type", "tv"}, {"title", "Series 203"}});
  // The whole log is compared, so this is the only request, with the title written as kind and id.
  EXPECT_EQ(request_log(), std::vector<std::string>{"/api/next-episodes?ids=tv:203"});
  const auto item = list()[0];
  EXPECT_EQ(item["nextEpName"], "Homecoming");
  EXPECT_EQ(item["nextSeason"], 2);
  EXPECT_EQ(item["nextEpisode"], 5);
  EXPECT_TRUE(item["nextAirDate"].is_string());
  EXPECT_TRUE(item["seasons"].is_number_integer());
  EXPECT_TRUE(item["lastAirDate"].is_string());
  EXPECT_TRUE(item["status"].is_string());
  EXPECT_TRUE(item["lastChecked"].is_number_integer());
}

TEST_F(Watchlist, MissingFactsTakeTheirFallbacks) {
  // The episode has a date only, so its name becomes empty and its numbers 0. A season count of
  // 2.5 is no integer and becomes null, not 2. The entry's id is 9 while the title is 500, and its
  // facts are used all the same.
  serve_next_episodes({{{"id", 9}, {"nextEpisode", {{"air_date", "2031-01-02"}}}, {"seasons", 2.5}}});
  add({{"tmdbId", 500}, {"type", "tv"}, {"title", "Odd"}});
  const auto item = list()[0];
  EXPECT_EQ(item["nextEpName"], "");
  EXPECT_EQ(item["nextSeason"], 0);
  EXPECT_EQ(item["nextEpisode"], 0);
  EXPECT_EQ(item["nextAirDate"], "2031-01-02");
  EXPECT_EQ(item["seasons"], nullptr);
  EXPECT_EQ(item["status"], nullptr);
}

TEST_F(Watchlist, AFailedFetchStillAddsTheSeries) {
  // The add below must still succeed: the failed fetch costs only the facts, not the follow.
  fault({{"path", "/api/next-episodes"}, {"status", 500}, {"body", "down"}});
  add({{"tmdbId", 203}, {"type", "tv"}, {"title", "Series 203"}});
  const auto items = list();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["nextAirDate"], nullptr);
  EXPECT_EQ(events("watchlist-changed").size(), 1u);
}

TEST_F(Watchlist, AddingTwiceKeepsOneRowAndTheFirstTime) {
  const json film = {{"tmdbId", 101}, {"type", "movie"}, {"title", "The Quiet Heist"}};
  add(film);
  const auto added_at = list()[0]["addedAt"];
  add(film);
  ASSERT_EQ(list().size(), 1u);
  EXPECT_EQ(list()[0]["addedAt"], added_at);
  // The second add changes no time and makes no new row, yet pages are told again.
  EXPECT_EQ(events("watchlist-changed").size(), 2u);
}

TEST_F(Watchlist, OneIdAsFilmAndAsSeriesIsTwoEntries) {
  add({{"tmdbId", 301}, {"type", "movie"}, {"title", "Film 301"}});
  add({{"tmdbId", 301}, {"type", "tv"}, {"title", "Series 301"}});
  EXPECT_EQ(list().size(), 2u);
  ASSERT_TRUE(app().call("watchlist_remove", {{"tmdbId", 301}, {"kind", "movie"}}));
  const auto items = list();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["type"], "tv");
  // Removing what is not there still tells the pages.
  ASSERT_TRUE(app().call("watchlist_remove", {{"tmdbId", 9999}, {"kind", "tv"}}));
  // Two adds, one real removal and one that found nothing make four.
  EXPECT_EQ(events("watchlist-changed").size(), 4u);
}

TEST_F(Watchlist, TheListComesByNextAirDateThenNewestFirst) {
  auto& db = app().db();
  using duskreel_lib::WatchItem;
  const std::vector<std::pair<std::int64_t, std::optional<std::string>>> rows = {
      {1, std::nullopt}, {2, "2031-05-01"}, {3, ""}, {4, "2031-01-01"}, {5, std::nullopt}, {6, "2031-01-01"}};
  for (const auto& [id, date] : rows) {
    // Each row a millisecond newer than the one before.
    duskreel_lib::store::add(db, WatchItem{.tmdb_id = id, .type = "tv", .title = "T" + std::to_string(id)}, 1'000 + id);
    // Rows without a date are left alone and keep a null, which is not the same as the empty text
    // given to row 3.
    if (date) {
      duskreel_lib::EpisodeFacts facts;
      facts.next = duskreel_lib::NextEpisode{"n", *date, 1, 1};
      duskreel_lib::store::update_next(db, id, "tv", facts);
    }
  }
  std::vector<std::int64_t> order;
  for (const auto& item : list()) order.push_back(item["tmdbId"]);
  // The empty text sorts before any date, so 3 leads. Rows 6 and 4 share a date and the newer 6
  // goes first, then 2 with the later date. Rows without a date close the list, again newest
  // first: 5, then 1.
  EXPECT_EQ(order, (std::vector<std::int64_t>{3, 6, 4, 2, 5, 1}));
}

TEST_F(Watchlist, ARatingThatIsNotFiniteIsWrittenAsNull) {
  duskreel_lib::WatchItem item{.tmdb_id = 7, .type = "movie", .title = "Inf"};
  item.rating = std::numeric_limits<double>::infinity();
  // JSON has no way to write infinity as a number.
  EXPECT_EQ(duskreel_lib::to_json(item)["rating"], nullptr);
}

TEST_F(Watchlist, TitleDetailsSaysWhetherTheTitleIsFollowed) {
  add({{"tmdbId", 203}, {"type", "tv"}, {"title", "Series 203"}});
  auto details = app().call("title_details", {{"kind", "tv"}, {"id", 203}});
  ASSERT_TRUE(details) << details.error();
  EXPECT_EQ((*details)["inWatchlist"], true);
  EXPECT_EQ((*details)["id"], 203);
  // The title's own document is returned with inWatchlist added, without the source member that
  // api_get puts around its data.
  EXPECT_FALSE(details->contains("source"));
  ASSERT_TRUE(app().call("watchlist_remove", {{"tmdbId", 203}, {"kind", "tv"}}));
  details = app().call("title_details", {{"kind", "tv"}, {"id", 203}});
  ASSERT_TRUE(details) << details.error();
  // The flag is worked out anew for each call; kept with the cached document, it would still say
  // true here.
  EXPECT_EQ((*details)["inWatchlist"], false);
  EXPECT_EQ(requests_to("/api/title/tv/203"), 1);  // the second answer came from the cache
}

TEST_F(Watchlist, TitleDetailsOfOddDocuments) {
  fault({{"path", "/api/title/movie/1"}, {"status", 200}, {"body", "null"}});
  // A null document is treated as an empty object and gets the flag, while the array in the next
  // case cannot take a named member and is an error.
  EXPECT_EQ(*app().call("title_details", {{"kind", "movie"}, {"id", 1}}), nlohmann::ordered_json({{"inWatchlist", false}}));
  fault({{"path", "/api/title/movie/2"}, {"status", 200}, {"body", "[1,2]"}});
  EXPECT_FALSE(app().call("title_details", {{"kind", "movie"}, {"id", 2}}));
  auto missing = app().call("title_details", {{"kind", "movie"}, {"id", 987654}});
  ASSERT_FALSE(missing);
  // No copy of this title is stored, so the error status is reported with its URL instead of a
  // stale answer.
  EXPECT_TRUE(missing.error().starts_with("HTTP 404 for " + server().base() + "/api/title/movie/987654: "))
      << missing.error();
}

}  // namespace
