// The links between the application and the browser extension, in SQLite.
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "service/program/sqlite.hpp"
#include "service/program/sqlite_links.hpp"
#include "tests/service/temp_folder.hpp"

namespace duskreel_service {
namespace {

using duskreel_test::read_bytes;
using duskreel_test::TempFolder;
using json = nlohmann::json;

// The list an application sends in a sync. Titles are derived from the paths, so a test names
// paths alone; no paths give an empty array, not null.
json items(const std::vector<std::string>& paths) {
  json list = json::array();
  for (const auto& path : paths) list.push_back({{"title", "Title " + path}, {"path", path}, {"kind", "follow"}});
  return list;
}

// Builds both what add_recent is given and what the sync answer is compared with, so an entry must
// come back with the same fields and values.
ojson recent_item(const std::string& path, std::int64_t at) {
  return {{"title", "Title " + path}, {"path", path}, {"image", ""}, {"at", at}};
}

// One call on the store and what it must answer; a sync's answer is checked when given.
struct Step {
  std::string what;
  // Held back until the scenario's own store is open. Calls that have no answer leave the second
  // argument untouched.
  std::function<LinkOutcome(Links&, ojson&)> call;
  LinkOutcome outcome;
  std::optional<ojson> answer;
};

Step sync(const std::string& token, const std::vector<std::string>& paths, LinkOutcome outcome,
          std::optional<ojson> answer = std::nullopt) {
  // Captures by copy: the step runs long after the arguments of this function are gone, and
  // references to them would dangle.
  return {"sync " + token, [=](Links& l, ojson& a) { return l.sync(token, items(paths), a); }, outcome, answer};
}
// The link of `added` is folded into the link of `token`.
Step merge(const std::string& token, const std::string& added, LinkOutcome outcome) {
  return {"merge " + token + " " + added, [=](Links& l, ojson&) { return l.merge(token, added); }, outcome, {}};
}
Step unlink(const std::string& token) {
  // Expects ok every time: unlinking a token that is unknown or already dead succeeds as well.
  return {"unlink " + token, [=](Links& l, ojson&) { return l.unlink(token); }, LinkOutcome::ok, {}};
}
Step connect(const std::string& token, LinkOutcome outcome) {
  return {"connect " + token, [=](Links& l, ojson&) { return l.connect_browser(token); }, outcome, {}};
}
Step recent(const std::string& token, const std::string& path, std::int64_t at, LinkOutcome outcome) {
  return {"recent " + token + " " + path, [=](Links& l, ojson&) { return l.add_recent(token, recent_item(path, at)); },
          outcome, {}};
}

// The answer gives the number of items, not the items. The recents are compared in order, so list
// them newest first.
ojson answer(bool browser, int count, std::vector<std::pair<std::string, std::int64_t>> recents = {}) {
  ojson list = ojson::array();
  for (const auto& [path, at] : recents) list.push_back(recent_item(path, at));
  return {{"browser", browser}, {"items", count}, {"recent", list}};
}

// What the scenarios pin down: unknown is a recent title for a token that has no link yet, dead is
// any sync, connect or recent title after an unlink, and refused is a merge in which a token is
// not live.
constexpr auto ok = LinkOutcome::ok;
constexpr auto dead = LinkOutcome::dead;
constexpr auto refused = LinkOutcome::refused;
constexpr auto unknown = LinkOutcome::unknown;

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

TEST(SqliteLinks, FollowsTheLinkRules) {
  // After a merge both tokens lead to one link: what "b" adds at 400 shows in the answer to "a",
  // ahead of 300 and 100. Unlinking "b" then kills that token alone. A refused merge leaves no
  // trace: "z" can still start a link of its own afterwards.
  const Scenario scenarios[] = {
      {"an unknown token starts a link; a sync replaces the items",
       {sync("a", {"p1", "p2"}, ok, answer(false, 2)), sync("a", {"p3"}, ok, answer(false, 1))}},
      {"the browser and its recent titles show in the sync answer",
       {connect("a", ok), recent("a", "p1", 100, ok), recent("a", "p2", 200, ok),
        sync("a", {}, ok, answer(true, 0, {{"p2", 200}, {"p1", 100}}))}},
      {"a recent title needs a link", {recent("z", "p1", 1, unknown), sync("z", {}, ok, answer(false, 0))}},
      {"an unlinked token is dead for ever",
       {sync("a", {"p1"}, ok), unlink("a"), sync("a", {"p1"}, dead), connect("a", dead), recent("a", "p1", 1, dead),
        unlink("a"), sync("a", {}, dead)}},
      {"a token never seen can be unlinked, and is dead then", {unlink("z"), sync("z", {}, dead), connect("z", dead)}},
      {"a merge folds the second link into the first and keeps the second token working",
       {sync("a", {"p1"}, ok), recent("a", "p1", 100, ok), connect("b", ok), recent("b", "p2", 300, ok),
        merge("a", "b", ok), sync("a", {"p1"}, ok, answer(true, 1, {{"p2", 300}, {"p1", 100}})),
        recent("b", "p3", 400, ok), sync("a", {}, ok, answer(true, 0, {{"p3", 400}, {"p2", 300}, {"p1", 100}}))}},
      {"a merge needs both tokens live",
       {sync("a", {}, ok), merge("a", "z", refused), merge("z", "a", refused), sync("b", {}, ok), unlink("b"),
        merge("a", "b", refused), merge("b", "a", refused), sync("z", {}, ok, answer(false, 0))}},
      {"merging a link with itself changes nothing",
       {sync("a", {"p1"}, ok), merge("a", "a", ok), merge("z", "z", refused), sync("a", {}, ok, answer(false, 0))}},
      {"merging twice is the same as once",
       {sync("a", {}, ok), sync("b", {}, ok), merge("a", "b", ok), merge("a", "b", ok), merge("b", "a", ok)}},
      {"unlinking one token of a merged link leaves the other",
       {sync("a", {}, ok), recent("b", "p1", 1, unknown), connect("b", ok), recent("b", "p1", 5, ok),
        merge("a", "b", ok), unlink("b"), sync("b", {}, dead), sync("a", {}, ok, answer(true, 0, {{"p1", 5}}))}},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // A new store for each scenario, so the short tokens can be used again; within a scenario the
    // steps build on one another.
    TempFolder folder;
    auto links = SqliteLinks::open(folder / "links.sqlite");
    ASSERT_TRUE(links) << links.error();
    for (const auto& step : scenario.steps) {
      SCOPED_TRACE(step.what);
      ojson got;
      // ASSERT, since the steps after a wrong outcome would run on a state they do not expect.
      ASSERT_EQ(step.call(**links, got), step.outcome);
      if (step.answer) {
        EXPECT_EQ(got, *step.answer);
      }
    }
  }
}

TEST(SqliteLinks, KeepsTheTwentyNewestRecentTitles) {
  TempFolder folder;
  auto links = SqliteLinks::open(folder / "links.sqlite");
  ASSERT_TRUE(links);
  // An ASSERT in here leaves only the lambda, not the test, and needs it to return void.
  const auto add = [&](const std::string& token, int count, int offset) {
    ASSERT_EQ((*links)->connect_browser(token), ok);
    // The times are ten apart: "a" gets 10 to 150 and "b", with offset 5, gets 15 to 155, so the
    // two links interleave when merged.
    for (int i = 1; i <= count; ++i)
      ASSERT_EQ((*links)->add_recent(token, recent_item(token + std::to_string(i), i * 10 + offset)), ok);
  };
  add("solo", 25, 0);
  add("a", 15, 0);
  add("b", 15, 5);
  ASSERT_EQ((*links)->merge("a", "b"), ok);

  ojson solo;
  ASSERT_EQ((*links)->sync("solo", items({}), solo), ok);
  ASSERT_EQ(solo["recent"].size(), 20u);
  EXPECT_EQ(solo["recent"].front(), recent_item("solo25", 250));
  // Of 25 titles the five oldest are gone, so the last one kept is number 6, at 6 * 10 = 60.
  EXPECT_EQ(solo["recent"].back(), recent_item("solo6", 60));
  // Merged: newest first across both links.
  ojson merged;
  ASSERT_EQ((*links)->sync("a", items({}), merged), ok);
  ASSERT_EQ(merged["recent"].size(), 20u);
  EXPECT_EQ(merged["recent"][0], recent_item("b15", 155));
  EXPECT_EQ(merged["recent"][1], recent_item("a15", 150));
  // The order is b15, a15, b14, a14 and so on, two for each number. Index 19 is the second of the
  // tenth pair, which is a6 at 60.
  EXPECT_EQ(merged["recent"][19], recent_item("a6", 60));
}

TEST(SqliteLinks, OutlivesARestartAndNeverStoresATokenInClear) {
  TempFolder folder;
  const auto file = folder / "links.sqlite";
  const std::string token = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  const std::string gone = "ffeeddccbbaa99887766554433221100";
  {
    auto links = SqliteLinks::open(file);
    ASSERT_TRUE(links);
    ojson got;
    ASSERT_EQ((*links)->sync(token, items({"/title?type=tv&id=1"}), got), ok);
    ASSERT_EQ((*links)->add_recent(token, recent_item("/title?type=tv&id=1", 7)), ok);
    ASSERT_EQ((*links)->sync(gone, items({}), got), ok);
    ASSERT_EQ((*links)->unlink(gone), ok);
    // Read while the store is open: fresh writes may be in the -wal file alone, and SQLite removes
    // that file when the last connection closes.
    std::string stored = read_bytes(file) + read_bytes(file.string() + "-wal");
    // Shows that the search can find stored text at all; without it the two checks below would
    // also pass on empty files.
    EXPECT_NE(stored.find("/title?type=tv&id=1"), std::string::npos) << "the check reads the wrong files";
    EXPECT_EQ(stored.find(token), std::string::npos) << "a live token is stored in clear";
    EXPECT_EQ(stored.find(gone), std::string::npos) << "an unlinked token is stored in clear";
  }
  auto links = SqliteLinks::open(file);
  ASSERT_TRUE(links);
  ojson got;
  ASSERT_EQ((*links)->sync(token, items({}), got), ok);
  // The sync just made replaced the one item with none, hence 0; the recent title comes from
  // before the restart.
  EXPECT_EQ(got, answer(false, 0, {{"/title?type=tv&id=1", 7}}));
  EXPECT_EQ((*links)->sync(gone, items({}), got), dead);
}

TEST(SqliteLinks, RefusesAFileOfANewerSchemaUntouched) {
  TempFolder folder;
  const auto file = folder / "links.sqlite";
  // Makes a file with schema version 99, above the 1 that SqliteLinks knows.
  ASSERT_TRUE(sqlite::Database::open(file, "CREATE TABLE future (x)", 99, std::chrono::seconds(1)));
  const auto links = SqliteLinks::open(file);
  ASSERT_FALSE(links);
  EXPECT_NE(links.error().find("newer duskreel-service (schema version 99; this one knows up to 1)"), std::string::npos)
      << links.error();
}

// Two programs on one file (two connections): every write waits its turn, none fails.
TEST(SqliteLinks, TwoConnectionsTakeTurns) {
  TempFolder folder;
  const auto file = folder / "links.sqlite";
  auto first = SqliteLinks::open(file);
  auto second = SqliteLinks::open(file);
  ASSERT_TRUE(first && second);
  // Counts failures instead of asserting, so both threads run to the end. The tokens start with
  // the side's letter: the threads compete for the file, never for the same link.
  const auto work = [](Links& links, const std::string& side) {
    int failures = 0;
    for (int i = 0; i < 40; ++i) {
      ojson got;
      const std::string mine = side + std::to_string(i);
      failures += links.sync(mine, items({"p" + std::to_string(i)}), got) != ok;
      failures += links.connect_browser(side + "x" + std::to_string(i)) != ok;
      failures += links.merge(mine, side + "x" + std::to_string(i)) != ok;
    }
    return failures;
  };
  int first_failures = 0;
  std::thread other([&] { first_failures = work(**first, "a"); });
  const int second_failures = work(**second, "b");
  other.join();
  // Read after the join, which makes the other thread's write visible here.
  EXPECT_EQ(first_failures, 0);
  EXPECT_EQ(second_failures, 0);
  ojson got;
  // The first connection made this token in its last round (i = 39) and merged it into "a39"; the
  // second one asks for it.
  ASSERT_EQ((*second)->sync("ax39", items({}), got), ok);
  EXPECT_EQ(got["browser"], true) << "a merge written by one connection is not seen by the other";
}

}  // namespace
}  // namespace duskreel_service
