// The product's job bodies against the stand-in service, with a chosen "today".
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "core/jobs/clock.hpp"
#include "product/jobs.hpp"
#include "product/store.hpp"
#include "tests/standin/standin_process.hpp"
#include "tests/support/service.hpp"
#include "tests/support/support.hpp"

using namespace std::chrono;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::ServiceTest;

namespace {

// Tests first set up the list with follow() and the service's answer with serve() or fault(), then
// run check(), and only then look at notices, events and rows. row() reads from the store again,
// so it shows what was really written.
class Jobs : public ServiceTest {
 protected:
  void SetUp() override {
    // tzset makes the C library take up the new zone. With UTC, the day the jobs see does not
    // depend on the computer running the tests.
    setenv("TZ", "UTC", 1);
    tzset();
    ServiceTest::SetUp();
    today(2025, 3, 6);
  }
  void today(int y, unsigned m, unsigned d) {
    // Noon is twelve hours from either midnight, so the date is not at the edge of a day. Each
    // call installs a new clock, which lets a test move to another day between two checks.
    app().core().clock = std::make_shared<ferrow_core::ManualClock>(sys_days{year{y} / month{m} / day{d}} + 12h);
  }
  void follow(std::int64_t id, const std::string& type, const std::string& title,
              std::optional<std::string> next_air_date = std::nullopt, std::optional<std::int64_t> seasons = std::nullopt) {
    duskreel_lib::store::add(app().db(), {.tmdb_id = id, .type = type, .title = title});
    // With neither a date nor a season count, no facts are written and the row stays like that of
    // a title just added. Some tests rely on that "nothing known yet" state.
    if (next_air_date || seasons) {
      duskreel_lib::EpisodeFacts facts;
      facts.seasons = seasons;
      // The stored episode is S1E1 "Old" whatever the date, so tests can tell it from what the
      // service answers.
      if (next_air_date) facts.next = duskreel_lib::NextEpisode{"Old", *next_air_date, 1, 1};
      duskreel_lib::store::update_next(app().db(), id, type, facts);
    }
  }
  void serve(const std::string& path, const json& body) {
    // The body is passed as text inside the fault, hence the dump. The fixed answer replaces the
    // service's own data for that path.
    fault({{"path", path}, {"status", 200}, {"body", body.dump()}});
  }
  json row(std::int64_t id) {
    for (const auto& item : duskreel_lib::store::list(app().db())) {
      if (item.tmdb_id == id) return duskreel_lib::to_json(item);
    }
    // An id that is not on the list gives JSON null.
    return nullptr;
  }
  void check() { duskreel_lib::episode_check(app().app()); }
};

// The service's spelling of an episode, not the store's: air_date here comes back from row() as
// nextAirDate.
json episode(const std::string& name, const std::string& date, int season, int number) {
  return {{"name", name}, {"air_date", date}, {"season", season}, {"episode", number}};
}

TEST_F(Jobs, AFilmsOnlyWatchlistAsksNothingAndTellsNobody) {
  follow(101, "movie", "The Quiet Heist");
  check();
  // Films have no next episode to ask about, so with no series on the list the job ends without
  // any request or change event.
  EXPECT_TRUE(request_log().empty());
  EXPECT_TRUE(events("watchlist-changed").empty());
}

TEST_F(Jobs, OneRequestCarriesEveryFollowedSeriesInListOrder) {
  follow(203, "tv", "B", "2025-03-09");
  follow(201, "tv", "A", "2025-03-08");
  follow(101, "movie", "Film");
  follow(212, "tv", "C");
  check();
  // 203 was added first, yet 201 leads because its date is a day earlier, and 212 without a date
  // comes last. The film is left out.
  EXPECT_EQ(request_log(), std::vector<std::string>{"/api/next-episodes?ids=tv:201,tv:203,tv:212"});
  EXPECT_EQ(events("watchlist-changed").size(), 1u);
}

TEST_F(Jobs, ALongListIsAskedInPartsEachWellUnderEightKilobytes) {
  // 3,000 series the service does not know, then one it does, last in list order.
  for (std::int64_t id = 1'000'000; id < 1'003'000; ++id) follow(id, "tv", "Unknown " + std::to_string(id));
  follow(201, "tv", "The Lantern Keepers", "2000-01-01");
  check();
  const auto log = request_log();
  // An entry such as "tv:1000000" takes 11 characters with its comma, so 3,000 of them come to
  // about 33,000. Under the limit checked below that needs at least six requests.
  ASSERT_GT(log.size(), 1u);
  std::string all_ids;
  for (const auto& target : log) {
    EXPECT_LT(target.size(), 6200u);
    ASSERT_TRUE(target.starts_with("/api/next-episodes?ids=")) << target;
    // The comma lost at each cut between two parts is put back, so the joined text can be compared
    // with one unbroken list.
    all_ids += (all_ids.empty() ? "" : ",") + target.substr(std::string("/api/next-episodes?ids=").size());
  }
  // Together the parts name every series once, in list order.
  std::string want;
  // Every row in this test is a series, so the fixed "tv:" prefix holds for all of them.
  for (const auto& item : duskreel_lib::store::list(app().db())) want += (want.empty() ? "tv:" : ",tv:") + std::to_string(item.tmdb_id);
  EXPECT_EQ(all_ids, want);
  EXPECT_NE(row(201)["nextAirDate"], "2000-01-01");  // the known one was updated
  // One event for the whole check, however many requests it took.
  EXPECT_EQ(events("watchlist-changed").size(), 1u);
}

TEST_F(Jobs, AFailedPartLeavesEveryRowAsItWas) {
  for (std::int64_t id = 1'000'000; id < 1'001'500; ++id) follow(id, "tv", "Unknown " + std::to_string(id));
  // The date is long out of date, and the test above shows that a successful check replaces it. A
  // row left unchanged therefore means that nothing was applied.
  follow(201, "tv", "The Lantern Keepers", "2000-01-01");
  const auto before = row(201);
  // 1,500 ids come to about 16,500 characters, so the list is asked in several parts, and count 1
  // makes just one of them fail.
  fault({{"path", "/api/next-episodes"}, {"status", 500}, {"count", 1}, {"body", "down"}});
  check();
  EXPECT_EQ(row(201), before);
  EXPECT_TRUE(events("watchlist-changed").empty());
}

TEST_F(Jobs, ANewEpisodeIsAnnouncedThenAiringTodayOncePerDay) {
  follow(42, "tv", "Salt & Ember");
  // On 6 March nothing is stored for this series, so an episode on the 7th is news. It is not yet
  // today, so the "Tonight" notice must not appear.
  const json answer = {{"results", {{{"id", 42}, {"seasons", 2}, {"nextEpisode", episode("Homecoming", "2025-03-07", 2, 5)}}}}};
  serve("/api/next-episodes", answer);
  check();
  auto notices = app().notifications();
  ASSERT_EQ(notices.size(), 1u);
  // The escaped bytes are curly quotation marks in UTF-8. 7 March 2025 is a Friday, which the text
  // has to work out from the date.
  EXPECT_EQ(notices[0], json({{"title", "New episode coming: Salt & Ember"},
                              {"body", "S2E5 \xE2\x80\x9CHomecoming\xE2\x80\x9D airs Fri, Mar 7"},
                              {"route", "/title?type=tv&id=42"}}));
  EXPECT_EQ(row(42)["nextAirDate"], "2025-03-07");

  // The date is stored by now, so the episode is no longer announced as coming. The first check
  // tells "Tonight", the second finds it already told for this day, and the total stays at 2.
  today(2025, 3, 7);
  check();
  check();
  notices = app().notifications();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], json({{"title", "Tonight: Salt & Ember"},
                              {"body", "S2E5 \xE2\x80\x9CHomecoming\xE2\x80\x9D airs today"},
                              {"route", "/title?type=tv&id=42"}}));
}

TEST_F(Jobs, AnAirDateThatIsNotADateIsShownAsWritten) {
  follow(42, "tv", "Show");
  // "TBA" has no weekday and equals no day, so the new-episode notice carries it unchanged and no
  // "Tonight" follows.
  serve("/api/next-episodes", {{"results", {{{"id", 42}, {"nextEpisode", episode("Pilot", "TBA", 1, 1)}}}}});
  check();
  auto notices = app().notifications();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["body"], "S1E1 \xE2\x80\x9CPilot\xE2\x80\x9D airs TBA");
}

TEST_F(Jobs, ANewSeasonIsAnnouncedOnlyAgainstAKnownCount) {
  follow(1, "tv", "Known", std::nullopt, 2);
  follow(2, "tv", "Unknown");
  // Series 1 goes from a stored 2 to 3, which is a new season. Series 2 has no stored count to
  // compare with, so its 3 is stored silently. 777 is not followed and must be ignored.
  serve("/api/next-episodes", {{"results", {{{"id", 1}, {"seasons", 3}, {"nextEpisode", nullptr}},
                                            {{"id", 2}, {"seasons", 3}, {"nextEpisode", nullptr}},
                                            {{"id", 777}, {"seasons", 9}}}}});
  check();
  auto notices = app().notifications();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], json({{"title", "New season: Known"}, {"body", "Season 3 is out"}, {"route", "/title?type=tv&id=1"}}));
  EXPECT_EQ(row(2)["seasons"], 3);
}

TEST_F(Jobs, ANullNextEpisodeClearsTheStoredOne) {
  follow(5, "tv", "Ended", "2025-01-01", 1);
  // The null says that there is no next episode, and it must erase the stored one. The answer also
  // leaves out the season count.
  serve("/api/next-episodes", {{"results", {{{"id", 5}, {"nextEpisode", nullptr}, {"lastEpisode", {{"air_date", "2024-12-01"}}},
                                             {"status", "Ended"}}}}});
  check();
  const auto item = row(5);
  // seasons was 1 before and is null now: the facts in an answer replace the stored ones as a
  // whole and are not merged with them.
  for (const char* column : {"nextEpName", "nextAirDate", "nextSeason", "nextEpisode", "seasons"})
    EXPECT_EQ(item[column], nullptr) << column;
  EXPECT_EQ(item["lastAirDate"], "2024-12-01");
  EXPECT_EQ(item["status"], "Ended");
  EXPECT_TRUE(app().notifications().empty());
}

TEST_F(Jobs, NoticesOffStillStoreTheFactsAndTheGuard) {
  ASSERT_TRUE(app().db().set_setting("notifications", "0"));
  // The stored date already equals the one served, so only the airing-today notice is in question
  // here.
  follow(42, "tv", "Show", "2025-03-06");
  serve("/api/next-episodes", {{"results", {{{"id", 42}, {"nextEpisode", episode("E", "2025-03-06", 1, 2)}}}}});
  check();
  EXPECT_TRUE(app().notifications().empty());
  // The guard's key is built from the series id, and the day is kept beside it. mark_notified
  // returns false for a pair it already holds.
  EXPECT_FALSE(app().db().mark_notified("airs-today-42", "2025-03-06"));  // the guard row exists
}

TEST_F(Jobs, AnUnreachableServiceLeavesEverythingAsItWas) {
  follow(42, "tv", "Show", "2025-03-09");
  const auto before = row(42);
  // The connection is dropped without any HTTP answer, a different failure from the status 500
  // used above.
  fault({{"path", "/api/next-episodes"}, {"close", true}});
  check();
  EXPECT_TRUE(events("watchlist-changed").empty());
  EXPECT_EQ(row(42), before);
}

TEST_F(Jobs, TheNightlyPickNamesThreeTrendingTitles) {
  // The entry without a title and the one whose title is a number are passed over, which leaves A
  // to E. The nightly notice takes the first three and the weekend one all five.
  serve("/api/trending", {{"results", {{{"id", 1}}, {{"title", "A"}}, {{"title", 5}}, {{"title", "B"}}, {{"title", "C"}},
                                       {{"title", "D"}}, {{"title", "E"}}}}});
  duskreel_lib::tonight_picker(app().app());
  auto notices = app().notifications();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], json({{"title", "What are we watching tonight?"},
                              {"body", "Trending tonight: A, B, C. Or pick a mood \xE2\x86\x92"},
                              {"route", "/tonight"}}));
  duskreel_lib::weekend_hot5(app().app());
  notices = app().notifications();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], json({{"title", "Weekend Hot 5"}, {"body", "1. A  2. B  3. C  4. D  5. E"}, {"route", "/trending"}}));
  EXPECT_EQ(requests_to("/api/trending"), 1);  // the second job used the stored answer
}

TEST_F(Jobs, WithTheServiceDownTheNightlyPickFallsBackAndTheWeekendListStaysQuiet) {
  fault({{"path", "/api/trending"}, {"close", true}});
  // The weekend job runs first, and there is no stored answer to fall back on. One notice in
  // total, with the fallback text, shows that it came from the nightly job.
  duskreel_lib::weekend_hot5(app().app());
  duskreel_lib::tonight_picker(app().app());
  auto notices = app().notifications();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["body"], "Pick a mood \xE2\x80\x94 Duskreel finds it and where to stream it.");
}

// The real program with its clock set from outside, across three runs on one database: the
// day goes forward, back a day, and forward again. "Tonight" is told once for its day, nothing is
// told again when the clock goes back, and the feed is stamped by the program's clock.
TEST(JobsInTheProgram, AClockThatGoesBackADayBetweenRunsTellsNothingTwice) {
  standin_test::StandinProcess service;
  auto control = service.client();
  const json answer = {{"results", {{{"id", 42}, {"seasons", 2}, {"nextEpisode", episode("Homecoming", "2025-03-07", 2, 5)}}}}};
  ASSERT_TRUE(control->Post("/__control/fault",
                            json{{"path", "/api/next-episodes"}, {"status", 200}, {"body", answer.dump()}}.dump(),
                            "application/json"));
  // The home lives outside the lambda, so the watchlist and the record of what was told carry over
  // from one run to the next. The program itself starts anew each time and ends when the lambda
  // returns.
  test_support::TempDir home;
  const auto run = [&](const std::string& moment) {
    test_support::HeadlessApp app({.args = {"--minimized"},
                                   .env = {{"FERROW_SERVICE_BASE", service.base()},
                                           {"FERROW_CA_FILE", service.ca_file()},
                                           {"FERROW_CLOCK_START", moment},
                                           {"TZ", "UTC"}},
                                   .home = home.path()});
    EXPECT_TRUE(app.ready()) << app.err();
    // Only the first run finds an empty list and adds the series; later runs must find it in the
    // kept database.
    if (app.invoke("watchlist_count").body == 0)
      EXPECT_EQ(app.invoke("watchlist_add", {{"item", {{"tmdbId", 42}, {"type", "tv"}, {"title", "Salt & Ember"}}}}).status,
                200);
    EXPECT_EQ(app.invoke("run_job", {{"id", "episode-check"}}).status, 200);
    std::vector<std::string> titles;
    // A notification is handed over from a thread of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto state = app.state();
    for (const auto& notice : state["notifications"]) titles.push_back(notice["title"]);
    const auto feed = test_support::read_all(app.data_dir() / "upnext.ics");
    return std::pair{titles, feed};
  };
  // The episode airs on the very day of this run, so it is told as "Tonight" and not also as a
  // coming episode.
  const auto [first, first_feed] = run("2025-03-07T12:00:00Z");
  EXPECT_EQ(first, std::vector<std::string>{"Tonight: Salt & Ember"});
  EXPECT_NE(first_feed.find("DTSTAMP:20250307T12"), std::string::npos) << first_feed;

  // Seen from the 6th the episode is tomorrow's, but its date is already stored, so it is not
  // news. The stamp in the feed still moves back with the clock.
  const auto [back, back_feed] = run("2025-03-06T12:00:00Z");
  EXPECT_EQ(back, std::vector<std::string>{});
  EXPECT_NE(back_feed.find("DTSTAMP:20250306T12"), std::string::npos) << back_feed;

  // The same day as the first run, half an hour later. The record from that run must still hold
  // although a run on another day lies between.
  const auto [again, again_feed] = run("2025-03-07T12:30:00Z");
  EXPECT_EQ(again, std::vector<std::string>{}) << "told twice on one day";
  EXPECT_NE(again_feed.find("SUMMARY:Salt & Ember"), std::string::npos) << again_feed;
}

}  // namespace
