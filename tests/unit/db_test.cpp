// The database on real files.
#include <gtest/gtest.h>

#include <fstream>

#include "core/data/db.hpp"
#include "product/store.hpp"
#include "tests/support/support.hpp"

using ferrow_core::Db;
using test_support::TempDir;

namespace {

// EXPECT_TRUE records a failed open with its text and lets the function go on to return; the
// ASSERT macros need a function that returns void.
std::shared_ptr<Db> open_db(const TempDir& dir) {
  auto db = duskreel_lib::open_database(dir / "ferrow.sqlite");
  EXPECT_TRUE(db) << (db ? "" : db.error().text);
  return db ? *db : nullptr;
}

// Sorted by name, so the result compares directly with a list written in alphabetical order.
// value_or(false) ends the loop on the last row and on a failed step alike, so a read error shows
// as missing names.
std::vector<std::string> tables(Db& db) {
  std::vector<std::string> names;
  auto guard = db.lock();
  auto query = guard.query("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  while (query && query->step().value_or(false)) names.push_back(query->text(0));
  return names;
}

// Binary mode keeps the bytes as they are on disk, so two reads can be compared to prove a file
// was not written. A file that cannot be opened reads as an empty string.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Db, FirstOpenCreatesTheTablesAndASecondOpenKeepsTheRows) {
  TempDir dir;
  {
    auto db = open_db(dir);
    // Only watchlist comes from the product's schema; the other three are made by Db itself, as
    // the test with its own schema entries below shows.
    EXPECT_EQ(tables(*db), (std::vector<std::string>{"http_cache", "notif_log", "settings", "watchlist"}));
    ASSERT_TRUE(db->set_setting("onboarded", "1"));
    db->cache_put("https://x/api/trending", "{}", 42);
    // The guard is taken after the calls on db and, declared later, is released before db at the
    // end of the block. The tests here never call a Db method while they hold a guard.
    auto guard = db->lock();
    auto insert = guard.query("INSERT INTO watchlist(tmdb_id, type, title, added_at) VALUES(1, 'tv', 'A', 5)");
    ASSERT_TRUE(insert && insert->run());
  }
  // The first handle went out of scope with the block above, so these values come from the file
  // and not from a connection still open.
  auto db = open_db(dir);
  EXPECT_EQ(db->setting("onboarded"), "1");
  EXPECT_EQ(db->cache_get("https://x/api/trending")->fetched_at, 42);
  auto guard = db->lock();
  auto count = guard.query("SELECT COUNT(*) FROM watchlist");
  ASSERT_TRUE(count && *count->step());
  EXPECT_EQ(count->integer(0), 1);
}

// Gives -1 when the query cannot be prepared. SQLite keeps this number in the file's header and
// starts it at 0, so 0 also means a file that was never marked.
int user_version(Db& db) {
  auto guard = db.lock();
  auto query = guard.query("PRAGMA user_version");
  EXPECT_TRUE(query && query->step().value_or(false));
  return query ? static_cast<int>(query->integer(0)) : -1;
}

// A database records the version of its layout; a program refuses, untouched, a file of a newer
// version (its tables may have changed in ways this one would write wrongly), and marks older ones.
TEST(Db, TheSchemaVersionIsRecordedAndANewerFileIsRefusedUntouched) {
  TempDir dir;
  const auto file = dir / "ferrow.sqlite";
  {
    // A file from before versions were recorded: its rows stay and it is marked current.
    auto old = Db::open(file, {duskreel_lib::watchlist_schema,
                               "INSERT INTO watchlist(tmdb_id, type, title, added_at) VALUES (42, 'tv', 'Old', 1)"},
                        0);
    ASSERT_TRUE(old);
    EXPECT_EQ(user_version(**old), 0);
  }
  {
    auto db = open_db(dir);
    // The open raised the number from 0 to the current version, and row 42 below shows that the
    // existing table was kept and not made anew.
    EXPECT_EQ(user_version(*db), duskreel_lib::schema_version);
    auto guard = db->lock();
    auto kept = guard.query("SELECT tmdb_id FROM watchlist");
    ASSERT_TRUE(kept && kept->step().value_or(false));
    EXPECT_EQ(kept->integer(0), 42);
    // 9 only has to be above duskreel_lib::schema_version; once that reaches 9, this test needs a
    // higher number.
    ASSERT_TRUE(guard.query("PRAGMA user_version=9")->run());
  }
  // Read after the block has let go of its connection: SQLite folds the write-ahead log into the
  // main file when the last connection closes, so these bytes already hold version 9.
  const auto before = read(file);
  auto newer = duskreel_lib::open_database(file);
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error().kind, ferrow_core::OpenError::Kind::newer);
  EXPECT_NE(newer.error().text.find("newer version"), std::string::npos) << newer.error().text;
  // Equal bytes mean that the version is checked before anything is written to the file, the
  // schema entries included.
  EXPECT_EQ(read(file), before);
}

TEST(Db, OpensInWriteAheadLogMode) {
  TempDir dir;
  auto db = open_db(dir);
  auto guard = db->lock();
  auto mode = guard.query("PRAGMA journal_mode");
  ASSERT_TRUE(mode && *mode->step());
  EXPECT_EQ(mode->text(0), "wal");
  // Checked while db is still open, since SQLite normally deletes the log when the last connection
  // closes.
  EXPECT_TRUE(std::filesystem::exists(dir / "ferrow.sqlite-wal"));
}

TEST(Db, AFileThatIsNotADatabaseFailsAndIsLeftAsItWas) {
  TempDir dir;
  // SQLite recognises its files by a fixed text at the start, which a run of x lacks. It reads the
  // file only when first needed, so the error may come from a later statement and not from the
  // open call itself.
  const std::string junk(4096, 'x');
  std::ofstream(dir / "ferrow.sqlite", std::ios::binary) << junk;
  auto db = duskreel_lib::open_database(dir / "ferrow.sqlite");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind, ferrow_core::OpenError::Kind::unusable);
  EXPECT_NE(db.error().text.find("not a database"), std::string::npos) << db.error().text;
  EXPECT_EQ(read(dir / "ferrow.sqlite"), junk);
}

TEST(Db, EachSchemaEntryRunsAsABatchAndTheFirstFailureStops) {
  TempDir dir;
  auto db = Db::open(dir / "ferrow.sqlite",
                     {"CREATE TABLE IF NOT EXISTS a (x); CREATE TABLE IF NOT EXISTS b (y)", "CREATE TABLE broken (",
                      "CREATE TABLE IF NOT EXISTS c (z)"},
                     0);
  ASSERT_FALSE(db);
  // Reopened with no schema entries, so a and b can only come from the failed open. Both were made
  // by the first entry; c is absent because the broken second entry stopped the list before the
  // third.
  auto reopened = Db::open(dir / "ferrow.sqlite", {}, 0);
  ASSERT_TRUE(reopened);
  // Nothing is rolled back: what ran before the failure stays.
  EXPECT_EQ(tables(**reopened), (std::vector<std::string>{"a", "b", "http_cache", "notif_log", "settings"}));
}

// A migration runs once, on a file whose version is below its own, in one transaction with that
// version; one that fails leaves the file as the steps before it made it.
TEST(Db, MigrationsRunOnceEachInATransactionWithTheirVersion) {
  TempDir dir;
  const auto file = dir / "ferrow.sqlite";
  using ferrow_core::SchemaStep;
  // The plain entry carries no version and is written so that it can run again on a file that has
  // the table. The migrations insert rows instead of creating tables, so each run leaves a trace:
  // a migration run twice would show its row twice.
  const std::vector<SchemaStep> steps{
      "CREATE TABLE IF NOT EXISTS t (x)",
      SchemaStep::migration(2, "INSERT INTO t VALUES ('to 2')"),
      SchemaStep::migration(3, "INSERT INTO t VALUES ('to 3')"),
  };
  // Ordering by rowid gives the rows in the order they were inserted, which is the order the
  // migrations ran in.
  const auto rows = [](Db& db) {
    std::vector<std::string> out;
    auto guard = db.lock();
    auto query = guard.query("SELECT x FROM t ORDER BY rowid");
    while (query && query->step().value_or(false)) out.push_back(query->text(0));
    return out;
  };
  {
    // A new file starts at version 0, below 2, so the migration runs on it too and the file ends
    // at 2.
    auto db = Db::open(file, {steps[0], steps[1]}, 2);
    ASSERT_TRUE(db) << db.error().text;
    EXPECT_EQ(user_version(**db), 2);
    EXPECT_EQ(rows(**db), std::vector<std::string>{"to 2"});
  }
  {
    // The file is at 2: the step to 2 is skipped because 2 is not below 2, and only the step to 3
    // runs.
    auto db = Db::open(file, steps, 3);
    ASSERT_TRUE(db) << db.error().text;
    EXPECT_EQ(user_version(**db), 3);
    EXPECT_EQ(rows(**db), (std::vector<std::string>{"to 2", "to 3"}));
  }
  {
    // The last step fails half-way: its first statement is undone, the version stays.
    auto db = Db::open(file, {steps[0], steps[1], steps[2], SchemaStep::migration(4, "INSERT INTO t VALUES ('to 4'); CREATE TABLE broken (")}, 4);
    ASSERT_FALSE(db);
    EXPECT_NE(db.error().text.find("the update of the database to version 4 failed"), std::string::npos) << db.error().text;
  }
  // Opening for version 3 would be refused as newer had the failed attempt left the file marked 4,
  // and a kept first statement would show as a "to 4" row.
  auto db = Db::open(file, steps, 3);
  ASSERT_TRUE(db) << db.error().text;
  EXPECT_EQ(user_version(**db), 3);
  EXPECT_EQ(rows(**db), (std::vector<std::string>{"to 2", "to 3"}));
}

TEST(Db, SetSettingTwiceKeepsOneRowWithTheSecondValue) {
  TempDir dir;
  auto db = open_db(dir);
  ASSERT_TRUE(db->set_setting("widget", "1"));
  ASSERT_TRUE(db->set_setting("widget", "0"));
  // The whole list is compared, so a second row for the same key would fail here even if a lookup
  // by key returned the new value.
  EXPECT_EQ(db->all_settings(), (std::vector<std::pair<std::string, std::string>>{{"widget", "0"}}));
  EXPECT_EQ(db->setting_or("absent", "fallback"), "fallback");
  EXPECT_EQ(db->setting("absent"), std::nullopt);
}

TEST(Db, AllSettingsSkipsRowsThatAreNotText) {
  TempDir dir;
  auto db = open_db(dir);
  ASSERT_TRUE(db->set_setting("a", "1"));
  {
    auto guard = db->lock();
    // Written as SQL because set_setting is given text; the column accepts a blob, so such a row
    // can exist in a file and must not break the listing.
    auto insert = guard.query("INSERT INTO settings(key, value) VALUES('blob', x'00ff')");
    ASSERT_TRUE(insert && insert->run());
  }
  ASSERT_TRUE(db->set_setting("b", "2"));
  EXPECT_EQ(db->all_settings(), (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}}));
}

// True means that this call made the mark, false that it was already there. Id and day count
// together: the same id on the next day, or another id on the same day, is new.
TEST(Db, MarkNotifiedOncePerIdAndDay) {
  TempDir dir;
  auto db = open_db(dir);
  EXPECT_TRUE(db->mark_notified("tonight-picker", "2025-03-07"));
  EXPECT_FALSE(db->mark_notified("tonight-picker", "2025-03-07"));
  EXPECT_TRUE(db->mark_notified("tonight-picker", "2025-03-08"));
  EXPECT_TRUE(db->mark_notified("weekend-hot5", "2025-03-07"));
}

TEST(Db, CachePutReplacesBodyAndTime) {
  TempDir dir;
  auto db = open_db(dir);
  EXPECT_EQ(db->cache_get("u"), std::nullopt);
  db->cache_put("u", "{\"a\":1}", 100);
  db->cache_put("u", "{\"a\":2}", 200);
  auto entry = db->cache_get("u");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->body, "{\"a\":2}");
  EXPECT_EQ(entry->fetched_at, 200);
}

TEST(Db, TheLockAndTheStatementCacheStayUsableAfterFailures) {
  TempDir dir;
  auto db = open_db(dir);
  {
    auto guard = db->lock();
    EXPECT_FALSE(guard.query("SELEKT nonsense"));
    // Preparing succeeds because the constraint is only checked when the row is inserted, so this
    // failure comes from run() and not from query(). The statement is declared after the guard and
    // so is destroyed first, while the lock is still held.
    auto bad = guard.query("INSERT INTO settings(key, value) VALUES(?1, NULL)");
    ASSERT_TRUE(bad);
    bad->bind(1, std::string_view("k"));
    EXPECT_FALSE(bad->run());  // NOT NULL
  }
  // More distinct statements than the cache holds, then the first ones again.
  for (int round = 0; round < 2; ++round) {
    // Each text returns its own number, so a cached statement handed out for the wrong text would
    // give a wrong value.
    for (int i = 0; i < 20; ++i) {
      auto guard = db->lock();
      auto query = guard.query("SELECT " + std::to_string(i));
      ASSERT_TRUE(query && *query->step());
      EXPECT_EQ(query->integer(0), i);
    }
  }
  EXPECT_TRUE(db->set_setting("after", "ok"));
  EXPECT_EQ(db->setting("after"), "ok");
}

// Four threads with 50 days each make 200 different pairs, so every call must return true and the
// final count must be 200; a lost write shows in both. The thread number is captured by value
// because the loop changes it while the threads run.
TEST(Db, ConcurrentWritersAreSerialised) {
  TempDir dir;
  auto db = open_db(dir);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&db, t] {
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(db->mark_notified("job" + std::to_string(t), std::to_string(i)));
    });
  }
  for (auto& thread : threads) thread.join();
  auto guard = db->lock();
  auto count = guard.query("SELECT COUNT(*) FROM notif_log");
  ASSERT_TRUE(count && *count->step());
  EXPECT_EQ(count->integer(0), 200);
}

}  // namespace
