// Backups of the watchlist and settings on real database files: a round trip into a fresh folder,
// the merge rule, and every bad file refused with its first bad place and nothing changed.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "core/data/db.hpp"
#include "product/backup.hpp"
#include "product/store.hpp"
#include "tests/support/support.hpp"

using nlohmann::json;
using test_support::TempDir;
namespace backup = duskreel_lib::backup;
namespace store = duskreel_lib::store;

namespace {

class Backup : public ::testing::Test {
 protected:
  std::shared_ptr<ferrow_core::Db> open(const std::string& name) {
    auto db = ferrow_core::Db::open(dir_ / name, {duskreel_lib::watchlist_schema});
    EXPECT_TRUE(db) << db.error();
    return *db;
  }
  std::filesystem::path file(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static void follow(ferrow_core::Db& db, std::int64_t id, std::string title, std::optional<std::int64_t> checked,
                     std::string next_date, std::int64_t added_at = 1000) {
    store::add(db, {.tmdb_id = id, .type = "tv", .title = std::move(title), .year = "2019", .rating = 8.25}, added_at);
    if (!checked) return;
    duskreel_lib::EpisodeFacts facts;
    facts.seasons = 3;
    facts.next = duskreel_lib::NextEpisode{"Name, with; marks", std::move(next_date), 3, 4};
    facts.status = "Returning Series";
    store::update_next(db, id, "tv", facts);
    // The check time is the one thing the merge compares: set it to the test's value.
    auto guard = db.lock();
    auto query = guard.query("UPDATE watchlist SET last_checked=?1 WHERE tmdb_id=?2");
    ASSERT_TRUE(query);
    query->bind(1, *checked).bind(2, id);
    ASSERT_TRUE(query->run());
  }
  static json stored(ferrow_core::Db& db) {
    json items = json::array();
    for (const auto& item : store::list(db)) items.push_back(json::parse(duskreel_lib::to_json(item).dump()));
    json settings = json::object();
    for (const auto& [key, value] : db.all_settings()) settings[key] = value;
    return {{"items", items}, {"settings", settings}};
  }

  TempDir dir_;
};

TEST_F(Backup, ExportThenImportIntoAFreshFolderGivesTheSameWatchlist) {
  auto source = open("source.sqlite");
  follow(*source, 1399, "Salt, Pepper; \xF0\x9F\x8E\xAC", 5000, "2025-03-07", 1000);
  follow(*source, 1400, "Unchecked", std::nullopt, "", 2000);
  store::add(*source, {.tmdb_id = 101, .type = "movie", .title = "A film", .poster = "https://img/p.jpg"}, 3000);
  ASSERT_TRUE(source->set_setting("notifications", "0"));
  ASSERT_TRUE(source->set_setting("notify.tonight_time", "21:15"));
  ASSERT_TRUE(source->set_setting("browser_link", "0123456789abcdef0123456789abcdef"));
  ASSERT_TRUE(source->set_setting("onboarded", "1"));

  const auto exported = backup::export_file(*source, dir_ / "backup.json");
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(*exported, "Exported 3 titles and 2 settings to " + (dir_ / "backup.json").string() + ".");
  const auto text = test_support::read_all(dir_ / "backup.json");
  EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos) << "the browser link's token stays on this machine";

  auto target = open("target.sqlite");
  const auto imported = backup::import_file(*target, dir_ / "backup.json", true);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->text(), "Imported 3 titles: 3 new, 0 updated, 0 kept as they were; 2 settings.");
  EXPECT_EQ(stored(*target)["items"], stored(*source)["items"]);
  EXPECT_EQ(stored(*target)["settings"], json({{"notifications", "0"}, {"notify.tonight_time", "21:15"}}));
}

TEST_F(Backup, AFollowedTitleKeepsItsNewerFactsAndSettingsOnlyComeWhenAsked) {
  auto source = open("source.sqlite");
  follow(*source, 1, "Older here", 1000, "2025-01-01");
  follow(*source, 2, "Newer here", 9000, "2025-09-09");
  follow(*source, 3, "New to the target", 5000, "2025-05-05");
  ASSERT_TRUE(source->set_setting("widget", "1"));
  ASSERT_TRUE(backup::export_file(*source, dir_ / "backup.json"));

  auto target = open("target.sqlite");
  follow(*target, 1, "Older here", 2000, "2025-02-02");
  follow(*target, 2, "Newer here", 3000, "2025-03-03");
  ASSERT_TRUE(target->set_setting("widget", "0"));

  const auto imported = backup::import_file(*target, dir_ / "backup.json", false);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->text(), "Imported 3 titles: 1 new, 1 updated, 1 kept as they were.");
  std::map<std::int64_t, std::string> dates;
  for (const auto& item : store::list(*target)) dates[item.tmdb_id] = item.next_air_date.value_or("");
  EXPECT_EQ(dates, (std::map<std::int64_t, std::string>{{1, "2025-02-02"}, {2, "2025-09-09"}, {3, "2025-05-05"}}));
  EXPECT_EQ(target->setting("widget"), "0");

  ASSERT_TRUE(backup::import_file(*target, dir_ / "backup.json", true));
  EXPECT_EQ(target->setting("widget"), "1");
}

struct BadFile {
  std::string text;
  std::string message;
};

TEST_F(Backup, EveryBadFileIsRefusedWithItsFirstBadPlaceAndNothingChanges) {
  const std::string head = R"({"format": "duskreel-backup", "version": 1, )";
  const std::string good = R"({"tmdbId": 7, "type": "tv", "title": "Good"})";
  const std::vector<BadFile> cases = {
      {"", "the file is not JSON: "},
      {"{\"format\": \"duskreel-backup\",", "the file is not JSON: "},
      {"[1, 2]", "the file is not a backup: expected a JSON object"},
      {R"({"version": 1, "items": []})", "format: expected \"duskreel-backup\""},
      {R"({"format": "other", "version": 1, "items": []})", "format: expected \"duskreel-backup\""},
      {R"({"format": "duskreel-backup", "items": []})", "version: expected an integer"},
      {R"({"format": "duskreel-backup", "version": "1", "items": []})", "version: expected an integer"},
      {R"({"format": "duskreel-backup", "version": 2, "items": []})",
       "version: this program reads format version 1, the file has 2"},
      {head + "\"items\": {}}", "items: expected an array"},
      {head + "\"items\": [" + good + ", 5]}", "items[1]: expected an object"},
      {head + "\"items\": [" + good + ", " + good + ", " + good + R"(, {"tmdbId": 1, "type": "tv", "title": 5}]})",
       "items[3].title: expected a string"},
      {head + R"("items": [{"type": "tv", "title": "No id"}]})", "items[0].tmdbId: missing"},
      {head + R"("items": [{"tmdbId": "7", "type": "tv", "title": "x"}]})", "items[0].tmdbId: expected an integer"},
      {head + R"("items": [{"tmdbId": 1.5, "type": "tv", "title": "x"}]})", "items[0].tmdbId: expected an integer"},
      {head + R"("items": [{"tmdbId": 18446744073709551615, "type": "tv", "title": "x"}]})",
       "items[0].tmdbId: expected an integer of at most 64 bits"},
      {head + R"("items": [{"tmdbId": 1, "type": "tv", "title": "x", "year": 2019}]})",
       "items[0].year: expected a string"},
      {head + R"("items": [{"tmdbId": 1, "type": "tv", "title": "x", "rating": "high"}]})",
       "items[0].rating: expected a number"},
      {head + R"("items": [{"tmdbId": 1, "type": "tv", "title": "x", "nextAirDate": "2025-03-07"}]})",
       "items[0]: nextEpName, nextAirDate, nextSeason and nextEpisode must all be set or all be null"},
      {head + "\"items\": [" + good + R"(], "settings": []})", "settings: expected an object"},
      {head + "\"items\": [" + good + R"(], "settings": {"widget": 1}})", "settings.widget: expected a string"},
      {std::string(300, '[') + std::string(300, ']'), "the file is not JSON: the JSON nests deeper than 256 levels"},
  };
  auto db = open("target.sqlite");
  follow(*db, 42, "Already here", 1000, "2025-03-07");
  ASSERT_TRUE(db->set_setting("notifications", "1"));
  const auto before = stored(*db);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text.substr(0, 120));
    const auto path = file(fmt::format("bad-{}.json", i), cases[i].text);
    const auto imported = backup::import_file(*db, path, true);
    ASSERT_FALSE(imported);
    EXPECT_TRUE(imported.error().starts_with(cases[i].message)) << imported.error();
  }
  EXPECT_EQ(stored(*db), before);
}

TEST_F(Backup, WhatIsNotAReadableFileIsRefused) {
  auto db = open("target.sqlite");
  const auto big = dir_ / "big.json";
  std::ofstream(big).put(' ');
  std::filesystem::resize_file(big, backup::max_file_bytes + 1);
  for (const auto& path : {dir_ / "missing.json", dir_.path(), big}) {
    const auto imported = backup::import_file(*db, path, false);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(),
              path.string() + " cannot be read (a regular file of at most 64 MiB is needed)");
  }
}

// A failure half-way through the titles leaves none of them: the import is one transaction.
TEST_F(Backup, AFailureHalfWayWritesNothing) {
  auto db = open("target.sqlite");
  follow(*db, 42, "Already here", 1000, "2025-03-07");
  {
    auto guard = db->lock();
    auto trigger = guard.query(
        "CREATE TRIGGER refuse BEFORE INSERT ON watchlist WHEN NEW.title = 'Refused' "
        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    ASSERT_TRUE(trigger && trigger->run());
  }
  const auto before = stored(*db);
  const auto path = file("backup.json", R"({"format": "duskreel-backup", "version": 1, "items": [
      {"tmdbId": 1, "type": "tv", "title": "First"}, {"tmdbId": 2, "type": "tv", "title": "Refused"}],
      "settings": {"widget": "1"}})");
  const auto imported = backup::import_file(*db, path, true);
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "nothing was imported: refused by the test");
  EXPECT_EQ(stored(*db), before);
  // The connection is usable afterwards: no transaction was left open.
  store::add(*db, {.tmdb_id = 3, .type = "tv", .title = "Later"});
  EXPECT_EQ(store::list(*db).size(), 2u);
}

}  // namespace
