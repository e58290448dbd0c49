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
  // Each name is a separate database file in the test's own folder, so a source and a target share
  // nothing but the backup file carried between them.
  std::shared_ptr<ferrow_core::Db> open(const std::string& name) {
    auto db = duskreel_lib::open_database(dir_ / name);
    EXPECT_TRUE(db) << db.error().text;
    return *db;
  }
  // Writes the text byte for byte and has the file closed on return, ready to be imported.
  std::filesystem::path file(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Puts a series on the watchlist through the store's own calls. Without a check time it stops
  // after the add, leaving a title with no episode facts, and next_date goes unused.
  static void follow(ferrow_core::Db& db, std::int64_t id, std::string title, std::optional<std::int64_t> checked,
                     std::string next_date, std::int64_t added_at = 1000) {
    store::add(db, {.tmdb_id = id, .type = "tv", .title = std::move(title), .year = "2019", .rating = 8.25}, added_at);
    if (!checked) return;
    duskreel_lib::EpisodeFacts facts;
    facts.seasons = 3;
    // The comma and the semicolon in the name are there to be carried through a backup unchanged.
    facts.next = duskreel_lib::NextEpisode{"Name, with; marks", std::move(next_date), 3, 4};
    facts.status = "Returning Series";
    store::update_next(db, id, "tv", facts);
    // The check time is the one thing the merge compares: set it to the test's value.
    auto guard = db.lock();
    // This runs after update_next so that the test's time is the one that stays. The row is found
    // by id alone, so within one database an id should stand for a single title.
    auto query = guard.query("UPDATE watchlist SET last_checked=?1 WHERE tmdb_id=?2");
    ASSERT_TRUE(query);
    query->bind(1, *checked).bind(2, id);
    ASSERT_TRUE(query->run());
  }
  // A snapshot of the watchlist and every setting as one JSON value, so that two databases, or one
  // before and after, compare with ==. The items form an array, so their order counts too.
  static json stored(ferrow_core::Db& db) {
    json items = json::array();
    // Each item goes through its text form to become the JSON type used here, which can then be
    // compared.
    for (const auto& item : store::list(db)) items.push_back(json::parse(duskreel_lib::to_json(item).dump()));
    json settings = json::object();
    for (const auto& [key, value] : db.all_settings()) settings[key] = value;
    return {{"items", items}, {"settings", settings}};
  }

  TempDir dir_;
};

TEST_F(Backup, ExportThenImportIntoAFreshFolderGivesTheSameWatchlist) {
  auto source = open("source.sqlite");
  // The three titles cover different shapes: a checked series with punctuation and a four-byte
  // character in its title, a series never checked, and a film with a poster but no episode.
  follow(*source, 1399, "Salt, Pepper; \xF0\x9F\x8E\xAC", 5000, "2025-03-07", 1000);
  follow(*source, 1400, "Unchecked", std::nullopt, "", 2000);
  store::add(*source, {.tmdb_id = 101, .type = "movie", .title = "A film", .poster = "https://img/p.jpg"}, 3000);
  ASSERT_TRUE(source->set_setting("notifications", "0"));
  ASSERT_TRUE(source->set_setting("notify.tonight_time", "21:15"));
  // This key and "onboarded" are stored but not backed up: four settings are set, and the export
  // below counts two.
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
  // The whole settings object is compared, so a key that should have stayed behind would fail the
  // test as well.
  EXPECT_EQ(stored(*target)["settings"], json({{"notifications", "0"}, {"notify.tonight_time", "21:15"}}));
}

// The later check time wins. Title 1 was checked at 1000 in the backup and 2000 in the target, so
// the target's 2025-02-02 stays. Title 2 has 9000 against 3000, so the backup's 2025-09-09
// replaces it. Title 3 is unknown to the target and is added.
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
  // With settings not asked for, the summary leaves them out altogether instead of reporting none.
  EXPECT_EQ(imported->text(), "Imported 3 titles: 1 new, 1 updated, 1 kept as they were.");
  std::map<std::int64_t, std::string> dates;
  for (const auto& item : store::list(*target)) dates[item.tmdb_id] = item.next_air_date.value_or("");
  EXPECT_EQ(dates, (std::map<std::int64_t, std::string>{{1, "2025-02-02"}, {2, "2025-09-09"}, {3, "2025-05-05"}}));
  EXPECT_EQ(target->setting("widget"), "0");

  // The same file again, now with settings: the flag alone decides whether the stored "0" gives
  // way to "1".
  ASSERT_TRUE(backup::import_file(*target, dir_ / "backup.json", true));
  EXPECT_EQ(target->setting("widget"), "1");
}

// n copies of a JSON value, comma-separated.
std::string many(const std::string& value, std::size_t n) {
  std::string out;
  // One extra byte per copy leaves room for the comma. The limit tests ask for up to a million
  // copies, so the text is allocated once.
  out.reserve(n * (value.size() + 1));
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + value;
  return out;
}

// Copies without a separator. It takes a string because std::string's own repeat works on single
// bytes, and the tests need many copies of a character that takes two.
std::string repeat(const std::string& text, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += text;
  return out;
}

struct BadFile {
  std::string text;
  // The start of the expected error. Where the JSON parser adds its own words, as after "the file
  // is not JSON: ", those are not compared.
  std::string message;
};

TEST_F(Backup, EveryBadFileIsRefusedWithItsFirstBadPlaceAndNothingChanges) {
  // The object is left open after the comma, so every case that uses it adds its own members and,
  // where it wants one, the closing brace.
  const std::string head = R"({"format": "duskreel-backup", "version": 1, )";
  // The smallest title that is accepted. Put before a bad entry it moves the index, which shows
  // that the message counts from 0: after three good ones the bad title is items[3].
  const std::string good = R"({"tmdbId": 7, "type": "tv", "title": "Good"})";
  // Some cases sit just past an edge. 18446744073709551615 fits 64 bits only without a sign. 4097
  // copies of a two-byte character are one character too many. The max_values zeros merely reach
  // the value limit, and the values around them take it past.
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
      {head + R"("items": [{"tmdbId": 1, "type": "podcast", "title": "x"}]})",
       R"(items[0].type: expected "movie" or "tv")"},
      {head + R"("items": [{"tmdbId": 1, "type": "", "title": "x"}]})", R"(items[0].type: expected "movie" or "tv")"},
      // The limits are counted as the text is read: a refused list is refused before a document of it
      // is built, so the parser's complaint about the missing end never comes.
      {head + "\"items\": [" + many("0", backup::max_titles + 1), "items: more than 50000 titles"},
      {head + "\"x\": [" + many("0", backup::max_values),
       "the file holds more than 1000000 JSON values, more than a backup of 50000 titles"},
      {head + "\"items\": [" + good + ", " + good + ", " + good + R"(, {"tmdbId": 1, "type": "tv", "title": ")" +
           std::string(4097, 'x') + "\"}]}",
       "items[3].title: longer than 4096 characters"},
      {head + R"("items": [{"tmdbId": 1, "type": "tv", "title": "x", "note": ")" + repeat("\u00e9", 4097) + "\"}]}",
       "items[0].note: longer than 4096 characters"},
      {head + R"("items": [{"tmdbId": 1, "type": "tv", ")" + std::string(4097, 'k') + "\": 1}]}",
       "items[0]: a member name longer than 4096 characters"},
      {head + "\"items\": [], \"settings\": {\"notes\": \"" + std::string(5000, 'n') + "\"}}",
       "settings.notes: longer than 4096 characters"},
      {head + R"("items": [], "settings": {"notify.tonight_time": "99:99"}})",
       R"(settings.notify.tonight_time: expected a time of day from "00:00" to "23:59", or "")"},
      {head + R"("items": [], "settings": {"notifications": "maybe"}})",
       R"(settings.notifications: expected "1" or "0")"},
  };
  auto db = open("target.sqlite");
  // The database starts with a title and a setting, so a lost or altered row would show as well as
  // an added one.
  follow(*db, 42, "Already here", 1000, "2025-03-07");
  ASSERT_TRUE(db->set_setting("notifications", "1"));
  const auto before = stored(*db);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Some texts run to a million values, so only the start is put into a failure's output.
    SCOPED_TRACE(cases[i].text.substr(0, 120));
    const auto path = file(fmt::format("bad-{}.json", i), cases[i].text);
    // Settings are asked for, so a refusal has to hold back both halves of the file.
    const auto imported = backup::import_file(*db, path, true);
    ASSERT_FALSE(imported);
    EXPECT_TRUE(imported.error().starts_with(cases[i].message)) << imported.error();
  }
  // One comparison after the loop covers every case, since a change made by any of them would
  // still be there.
  EXPECT_EQ(stored(*db), before);
}

TEST_F(Backup, WhatIsNotAReadableFileIsRefused) {
  auto db = open("target.sqlite");
  const auto big = dir_ / "big.json";
  // One byte creates the file and resize_file then extends it to one byte over the limit, so the
  // test need not write 64 MiB itself.
  std::ofstream(big).put(' ');
  std::filesystem::resize_file(big, backup::max_file_bytes + 1);
  // A missing file, a folder and a file that is too large all get the same message, which names
  // the path.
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
    // The block gives the database lock back before the store is read below.
    auto guard = db->lock();
    // The trigger fails the insert of one title only. "First" comes before it in the file and goes
    // in without trouble, so it is the row that has to be undone.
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
  // The text after the colon is the trigger's own, handed up through SQLite's error.
  EXPECT_EQ(imported.error(), "nothing was imported: refused by the test");
  EXPECT_EQ(stored(*db), before);
  // The connection is usable afterwards: no transaction was left open.
  store::add(*db, {.tmdb_id = 3, .type = "tv", .title = "Later"});
  // The two are the title from the start, 42, and the one just added, 3. "First" would make a
  // third.
  EXPECT_EQ(store::list(*db).size(), 2u);
}

// At the limits, not past them: characters are counted, not bytes.
TEST_F(Backup, TheMostTitlesAndTheLongestTextsAreRead) {
  // The character takes two bytes, so this text has twice as many bytes as the limit has
  // characters. A limit counted in bytes would refuse it.
  const auto longest = repeat("\xC3\xA9", duskreel_lib::max_text_chars);
  // One title with the longest text and max_titles - 1 short ones make exactly the limit. The
  // short ones all share id 2, and parsing keeps each of them, as the count below shows.
  const std::string text =
      R"({"format": "duskreel-backup", "version": 1, "items": [{"tmdbId": 1, "type": "movie", "title": ")" + longest +
      "\"}, " + many(R"({"tmdbId": 2, "type": "tv", "title": "t"})", backup::max_titles - 1) + "]}";
  const auto document = backup::parse(text);
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->items.size(), backup::max_titles);
  EXPECT_EQ(document->items[0].title, longest);
}

struct SettingCase {
  std::string key;
  std::string value;
  // Whether parsing accepts the file. For a key that is not backed up this is true whatever the
  // value, because the key is skipped and not checked.
  bool read;
};

// Settings are read in the form the settings screen writes them, so the program never stores one
// it cannot use; a key that is not backed up is passed over whatever it holds.
TEST_F(Backup, SettingsAreReadOnlyInTheFormTheSettingsScreenWrites) {
  // The times need two digits on each side of a colon, within 00:00 to 23:59 and with nothing
  // around them; empty is allowed too. Switches take exactly "1" or "0". The value built with a
  // length of 2 keeps its NUL byte, which a plain literal would drop, so "1" followed by NUL must
  // be refused.
  const std::vector<SettingCase> cases = {
      {"notify.tonight_time", "00:00", true},  {"notify.tonight_time", "23:59", true},
      {"notify.tonight_time", "", true},       {"notify.weekend_time", "18:00", true},
      {"notify.tonight_time", "24:00", false}, {"notify.tonight_time", "99:99", false},
      {"notify.tonight_time", "-1:-1", false}, {"notify.weekend_time", "12:60", false},
      {"notify.tonight_time", "7:05", false},  {"notify.tonight_time", "21:5", false},
      {"notify.tonight_time", " 21:05", false}, {"notify.tonight_time", "21:05:00", false},
      {"notify.tonight_time", "21.05", false}, {"notify.tonight_time", "9pm", false},
      {"notifications", "1", true},            {"notifications", "0", true},
      {"notifications", "maybe", false},       {"notifications", std::string("1\0", 2), false},
      {"notifications", "", false},            {"widget", "1", true},
      {"widget", "true", false},               {"browser_link_auto", "0", true},
      {"browser_link_auto", "yes", false},     {"onboarded", "anything at all", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = \"" + c.value + "\"");
    // The file is built as JSON and not pasted together, so the NUL byte is escaped properly and
    // reaches the setting's check instead of failing as bad JSON.
    const json text = {{"format", "duskreel-backup"}, {"version", 1}, {"items", json::array()},
                       {"settings", {{c.key, c.value}}}};
    const auto document = backup::parse(text.dump());
    EXPECT_EQ(document.has_value(), c.read);
    if (!document) {
      // The error must name the setting at fault, not just refuse the file.
      EXPECT_TRUE(document.error().starts_with("settings." + c.key + ": expected ")) << document.error();
    }
  }
}

TEST_F(Backup, ExportIsCompactAndThousandsOfTitlesComeBackWhole) {
  auto source = open("source.sqlite");
  {
    auto guard = source->lock();
    // The query makes 3000 different rows by itself. Row 37, for example, is a series (37 % 3 is
    // 1) from 2012 with rating 0.0925, next shown on 2025-03-11 as season 2, episode 7, and last
    // checked at 1037. Every third row is a film.
    auto insert = guard.query(
        "INSERT INTO watchlist(tmdb_id, type, title, poster, year, rating, next_ep_name, next_air_date, next_season, "
        "next_episode, status, last_checked, added_at) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "SELECT i, CASE WHEN i % 3 THEN 'tv' ELSE 'movie' END, 'Title ' || i || ' \xF0\x9F\x8E\xAC', "
        "'/p' || i || '.jpg', '20' || (i % 25), i / 400.0, 'Episode ' || i, '2025-03-' || (10 + i % 18), "
        "1 + i % 4, i % 10, 'Returning Series', 1000 + i, i FROM n");
    ASSERT_TRUE(insert && insert->run());
  }
  ASSERT_TRUE(source->set_setting("notify.weekend_time", "19:45"));
  ASSERT_TRUE(backup::export_file(*source, dir_ / "backup.json"));
  const auto text = test_support::read_all(dir_ / "backup.json");
  // The members come without spaces and in a fixed order, format and version first.
  EXPECT_TRUE(text.starts_with(R"({"format":"duskreel-backup","version":1,)")) << text.substr(0, 80);
  // The first line break found must be the last byte, so there is just one and it ends the file.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";

  auto target = open("target.sqlite");
  const auto imported = backup::import_file(*target, dir_ / "backup.json", true);
  ASSERT_TRUE(imported) << imported.error();
  // A single setting is counted in the singular.
  EXPECT_EQ(imported->text(), "Imported 3000 titles: 3000 new, 0 updated, 0 kept as they were; 1 setting.");
  // Comparing every item also shows that ratings with several decimals, such as 0.0925, survive
  // being written as text and read back.
  EXPECT_EQ(stored(*target)["items"], stored(*source)["items"]);
  EXPECT_EQ(target->setting("notify.weekend_time"), "19:45");
}

struct StoredSetting {
  std::string key;
  // Put straight into the database, in a form the import's own check may refuse.
  std::string stored;
  std::string exported;
};

// A setting stored in another form (an older program, a hand edit) is written as the settings
// screen would write it, meaning what it meant to the program, so the backup can be imported.
TEST_F(Backup, ExportWritesEachSettingInTheScreensFormWithItsMeaning) {
  // What an odd value turns into depends on the key. "maybe" leaves notifications on and an empty
  // browser_link_auto counts as on, but "yes" leaves the widget off. A loose time is tidied, " 7:5
  // " to "07:05", and an impossible one such as "25:00" becomes empty.
  const std::vector<StoredSetting> cases = {
      {"notifications", "maybe", "1"},         {"notifications", "0", "0"},
      {"widget", "yes", "0"},                  {"widget", "1", "1"},
      {"browser_link_auto", "", "1"},          {"browser_link_auto", "0", "0"},
      {"notify.tonight_time", " 7:5 ", "07:05"}, {"notify.tonight_time", "21:30", "21:30"},
      {"notify.weekend_time", "25:00", ""},    {"notify.weekend_time", "", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.key + " = \"" + c.stored + "\"");
    // Each case has its own source and target, so no setting from an earlier case can be exported
    // or found again.
    auto source = open(fmt::format("source-{}.sqlite", i));
    ASSERT_TRUE(source->set_setting(c.key, c.stored));
    const auto file = dir_ / fmt::format("backup-{}.json", i);
    ASSERT_TRUE(backup::export_file(*source, file));
    // The object must hold this one key and nothing else: a setting that was never stored is not
    // written with a default.
    EXPECT_EQ(json::parse(test_support::read_all(file))["settings"], json({{c.key, c.exported}}));
    auto target = open(fmt::format("target-{}.sqlite", i));
    // Importing the result shows that the rewritten form passes the check the stored one might
    // have failed.
    ASSERT_TRUE(backup::import_file(*target, file, true));
    EXPECT_EQ(target->setting(c.key), c.exported);
  }
}

struct Unexportable {
  std::string name;
  std::string rows;  // SQL that stores them
  // Compared in full, since the messages here carry no words from a parser.
  std::string message;
};

// What export writes, import must read: a store an import could not take back is not written,
// and the file at the path stays as it was.
TEST_F(Backup, ExportRefusesWhatAnImportWouldRefuseAndLeavesTheFileAlone) {
  // Rows are written with SQL directly, so they can hold what the tests need to be refused.
  const std::string insert = "INSERT INTO watchlist(tmdb_id, type, title, added_at) ";
  const std::vector<Unexportable> cases = {
      {"a title of another type", insert + "VALUES(1, 'podcast', 'Odd', 1)",
       R"(nothing was exported: an import would refuse it: items[0].type: expected "movie" or "tv")"},
      {"a text past the limit", insert + "VALUES(1, 'tv', replace(hex(zeroblob(4097)), '00', 'x'), 1)",
       "nothing was exported: an import would refuse it: items[0].title: longer than 4096 characters"},
      {"more titles than a backup holds",
       insert + "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50001) "
                "SELECT i, 'tv', 'T', i FROM n",
       "nothing was exported: 50001 titles are more than a backup holds (50000 at most)"},
      // Every text within its limit, yet escaped control characters make the file too large.
      {"a file past the size an import reads",
       "INSERT INTO watchlist(tmdb_id, type, title, poster, year, next_ep_name, next_air_date, next_season, "
       "next_episode, last_air_date, status, added_at) "
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 450), "
       "t(s) AS (SELECT replace(hex(zeroblob(4096)), '00', char(1))) SELECT i, 'tv', s, s, s, s, s, 1, 1, s, s, i "
       "FROM n, t",
       "nothing was exported: the backup would take 74 MiB, more than the 64 MiB an import reads"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // A new folder for each case, so the search for leftovers below sees only what this export
    // did.
    TempDir folder;
    auto db = duskreel_lib::open_database(folder / "source.sqlite");
    ASSERT_TRUE(db);
    {
      auto guard = (*db)->lock();
      auto rows = guard.query(c.rows);
      ASSERT_TRUE(rows && rows->run());
    }
    // Stands for an earlier backup at the same path. It must still be there, word for word, after
    // the refusal.
    std::ofstream(folder / "backup.json") << "the last backup";
    const auto exported = backup::export_file(**db, folder / "backup.json");
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error(), c.message);
    EXPECT_EQ(test_support::read_all(folder / "backup.json"), "the last backup");
    // Nothing named after the backup with a further ending may remain beside it, as a
    // half-finished temporary file would.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with("backup.json.")) << entry.path();
  }
}

// A backup the user keeps readable, behind a link to a synced folder, stays so.
TEST_F(Backup, ExportKeepsTheBackupsPermissionsAndTheLinkToIt) {
  auto source = open("source.sqlite");
  follow(*source, 1, "Severance", 5000, "2025-03-07");
  std::filesystem::create_directories(dir_ / "synced");
  std::ofstream(dir_ / "synced" / "backup.json") << "the last backup";
  std::filesystem::permissions(dir_ / "synced" / "backup.json", std::filesystem::perms(0644));
  // The link's target is relative, so it is resolved from the folder that holds the link.
  std::filesystem::create_symlink("synced/backup.json", dir_ / "backup.json");

  ASSERT_TRUE(backup::export_file(*source, dir_ / "backup.json"));
  // Replacing the path itself with a new file would turn the link into a regular file and leave
  // the synced copy old.
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "backup.json"));
  EXPECT_EQ(std::filesystem::status(dir_ / "synced" / "backup.json").permissions(), std::filesystem::perms(0644));
  auto target = open("target.sqlite");
  // The import reads the real file, not the link, which proves that the export wrote through to
  // it.
  ASSERT_TRUE(backup::import_file(*target, dir_ / "synced" / "backup.json", false));
  EXPECT_EQ(stored(*target)["items"], stored(*source)["items"]);
}

}  // namespace
