// The command line of the real programs: --upnext on empty, small and large watchlists and beside a
// running program, --export/--import through a fresh data folder, --help, --version and usage errors.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "core/data/db.hpp"
#include "core/os/os.hpp"
#include "product/store.hpp"
#include "tests/support/support.hpp"

using nlohmann::json;
using test_support::ProcessResult;
using test_support::TempDir;
namespace store = duskreel_lib::store;
using namespace std::chrono;

namespace {

// The programs that carry the command line; the desktop one only when the build has it.
std::vector<std::string> programs() {
  // The headless program goes in without a look at the disk, so a build that lacks it fails the
  // tests instead of leaving the loops with nothing to run.
  std::vector<std::string> out{test_support::bin("duskreel-headless")};
  if (std::filesystem::exists(test_support::bin("duskreel"))) out.push_back(test_support::bin("duskreel"));
  return out;
}

// Local today plus n days, as the service writes dates.
std::string day(int n) {
  // The local calendar date is used only as a day count, so adding days carries over month and
  // year ends: 2025-02-27 plus 3 gives 2025-03-02. A negative n gives a past date. The local day
  // is needed because the expected "tonight" and "tomorrow" are built from it.
  const auto now = ferrow_core::platform::local_time(system_clock::now());
  const year_month_day date{sys_days{year{now.year} / now.month / now.day} + days{n}};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// getline drops the newline, and a newline at the end adds no empty entry: "a\nb\n" gives two
// entries. The size of the result is therefore the number of printed lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs the programs as separate processes whose data folder lies in a temporary home, while the
// test fills and reads the same database through its own connection. GoogleTest builds a new
// fixture for each test, so no rows carry over from one to the next.
class CommandLine : public ::testing::Test {
 protected:
  // Must stay in step with XDG_DATA_HOME in env(), or the rows a test writes land in a file the
  // programs never open. It only names the folder, which matters to the tests that check that
  // home_/data was not created.
  std::filesystem::path data_dir() const { return home_ / "data" / "com.ferrow.duskreel"; }
  std::map<std::string, std::string> env() const {
    // No display and no session bus: nothing here may need the window system.
    return {{"XDG_DATA_HOME", (home_ / "data").string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
  }
  ProcessResult run(const std::vector<std::string>& args, const std::string& program = test_support::bin("duskreel-headless")) {
    return test_support::run_program(program, args, env());
  }
  // Creates the data folder as well as opening the file, so a test that expects no folder must not
  // call it. Tests keep the returned pointer in an inner block where they want their connection
  // gone before a program starts.
  std::shared_ptr<ferrow_core::Db> database() {
    std::filesystem::create_directories(data_dir());
    auto db = duskreel_lib::open_database(data_dir() / "ferrow.sqlite");
    EXPECT_TRUE(db) << db.error().text;
    return *db;
  }
  // Follows a title in two steps: the row first, then its facts. Without a date facts.next stays
  // unset, so the row has only a status and a season count, which the table prints as "Ended · 2
  // seasons". The date is stored as given, so "TBA" can stand in for a day.
  static void follow(ferrow_core::Db& db, std::int64_t id, const std::string& title, std::optional<std::string> date,
                     std::int64_t added_at = 1000, std::string type = "tv") {
    store::add(db, {.tmdb_id = id, .type = type, .title = title}, added_at);
    duskreel_lib::EpisodeFacts facts;
    facts.seasons = 2;
    facts.status = "Ended";
    if (date) facts.next = duskreel_lib::NextEpisode{"Name, with; marks", *date, 2, 5};
    store::update_next(db, id, type, facts);
  }

  TempDir home_;
};

// A missing database is an ordinary empty answer, not a failure: exit code 0, one sentence in the
// table form and an empty array in the JSON form, so a script can parse it either way.
TEST_F(CommandLine, WithoutDataThereIsNothingToShowAndNothingIsCreated) {
  for (const auto& program : programs()) {
    SCOPED_TRACE(program);
    auto table = run({"--upnext"}, program);
    EXPECT_EQ(table.exit_code, 0) << table.err;
    EXPECT_EQ(table.out, "No followed series.\n");
    auto json_out = run({"--upnext", "--json"}, program);
    EXPECT_EQ(json_out.exit_code, 0) << json_out.err;
    EXPECT_EQ(json::parse(json_out.out), json::array());
  }
  // Checked after both forms have run in each program: reading must not leave a data folder
  // behind.
  EXPECT_FALSE(std::filesystem::exists(home_ / "data"));
}

TEST_F(CommandLine, UpNextListsComingEpisodesSoonestFirstThenAiredThenUndated) {
  {
    // The ids run in the order the rows are written, which differs from the expected output: 4, 5,
    // 1, then 3 (aired), 7 (TBA) and 2 (no date). Output in insertion order would fail.
    auto db = database();
    follow(*db, 1, "In five days", day(5), 1000);
    follow(*db, 2, "Without a date", std::nullopt, 2000);
    follow(*db, 3, "Aired, two days ago", day(-2), 3000);
    follow(*db, 4, "Tonight \xF0\x9F\x8E\xAC", day(0), 4000);
    follow(*db, 5, "Tomorrow", day(1), 5000);
    // Dated today, so it would be printed next to "Tonight" if films were not left out. No
    // expected line has it.
    follow(*db, 6, "A film", day(0), 6000, "movie");
    follow(*db, 7, "Announced, no day", "TBA", 7000);
  }
  for (const auto& program : programs()) {
    SCOPED_TRACE(program);
    const auto table = run({"--upnext"}, program);
    ASSERT_EQ(table.exit_code, 0) << table.err;
    const auto dash = "\xE2\x80\x94";
    // Columns are padded by what shows, not by bytes. The title column is 21 wide: the longest
    // title, "Aired, two days ago", has 19 characters, and two spaces follow. When changing the
    // episode name, note that a hex escape takes every hex digit after it: a name starting with a
    // letter from A to F would be read into \x9C.
    EXPECT_EQ(lines(table.out),
              (std::vector<std::string>{
                  "tonight    " + day(0) + "  Tonight \xF0\x9F\x8E\xAC            S2E5 \xE2\x80\x9CName, with; marks\xE2\x80\x9D",
                  "tomorrow   " + day(1) + "  Tomorrow             S2E5 \xE2\x80\x9CName, with; marks\xE2\x80\x9D",
                  "in 5 days  " + day(5) + "  In five days         S2E5 \xE2\x80\x9CName, with; marks\xE2\x80\x9D",
                  "aired      " + day(-2) + "  Aired, two days ago  S2E5 \xE2\x80\x9CName, with; marks\xE2\x80\x9D",
                  std::string(dash) + "          TBA         Announced, no day    S2E5 \xE2\x80\x9CName, with; marks\xE2\x80\x9D",
                  std::string(dash) + "          " + dash + "           Without a date       Ended \xC2\xB7 2 seasons",
              }));

    // With a limit of 2 the sorted list is cut after "tonight" and "tomorrow"; cutting before
    // sorting would give rows 1 and 2 in the order they were followed.
    const auto limited = run({"--upnext", "--json", "--limit", "2"}, program);
    ASSERT_EQ(limited.exit_code, 0) << limited.err;
    const auto rows = json::parse(limited.out);
    ASSERT_EQ(rows.size(), 2u);
    // The whole object is compared, so a key added, renamed or dropped in the JSON output fails
    // here. Scripts may rely on these names.
    EXPECT_EQ(rows[0], json({{"tmdbId", 4},
                             {"title", "Tonight \xF0\x9F\x8E\xAC"},
                             {"season", 2},
                             {"episode", 5},
                             {"episodeName", "Name, with; marks"},
                             {"airDate", day(0)},
                             {"daysUntil", 0},
                             {"when", "tonight"},
                             {"status", "Ended"},
                             {"link", "ferrow-duskreel://title?type=tv&id=4"}}));
    EXPECT_EQ(rows[1]["when"], "tomorrow");
  }
}

TEST_F(CommandLine, AThousandSeriesArePrintedOneLineEach) {
  {
    auto db = database();
    // The rows are inserted directly in one transaction, so they are committed together and not
    // one by one. The block ends the lock and the connection before the program reads.
    auto guard = db->lock();
    ASSERT_TRUE(guard.query("BEGIN")->run());
    for (int i = 0; i < 1000; ++i) {
      auto insert = guard.query(
          "INSERT INTO watchlist(tmdb_id, type, title, next_ep_name, next_air_date, next_season, next_episode, "
          "added_at) VALUES(?1, 'tv', ?2, 'Episode', ?3, 1, ?4, ?1)");
      // Parameter 1 serves as both id and time of following. The dates cycle through 60 days: 1000
      // is 16 times 60 plus 40, so days 0 to 39 get 17 series each and days 40 to 59 get 16. The
      // last line must therefore say "in 59 days".
      insert->bind(1, std::int64_t{i}).bind(2, fmt::format("Series {}", i)).bind(3, day(i % 60)).bind(4, std::int64_t{i});
      ASSERT_TRUE(insert->run());
    }
    ASSERT_TRUE(guard.query("COMMIT")->run());
  }
  const auto table = run({"--upnext"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  const auto printed = lines(table.out);
  ASSERT_EQ(printed.size(), 1000u);
  EXPECT_TRUE(printed.front().starts_with("tonight ")) << printed.front();
  EXPECT_TRUE(printed.back().starts_with("in 59 days ")) << printed.back();
  const auto rows = json::parse(run({"--upnext", "--json"}).out);
  ASSERT_EQ(rows.size(), 1000u);
  // Neighbours may be equal, since many series share a day; only a step backwards is an error.
  for (std::size_t i = 1; i < rows.size(); ++i) ASSERT_LE(rows[i - 1]["daysUntil"], rows[i]["daysUntil"]) << i;
}

// The program holds the database open and writes to it; the command line reads beside it and
// leaves it undisturbed.
TEST_F(CommandLine, UpNextReadsWhileTheProgramRuns) {
  // The app gets the same home as run(), so both use one database file. The service base names a
  // local port where this test starts no service, so the title added below has to be listed
  // without its help.
  test_support::HeadlessApp app({.env = {{"FERROW_SERVICE_BASE", "https://127.0.0.1:9"}}, .home = home_.path()});
  ASSERT_TRUE(app.ready()) << app.err();
  ASSERT_EQ(app.invoke("watchlist_add", {{"item", {{"tmdbId", 77}, {"type", "tv"}, {"title", "Added in the app"}}}}).status, 200);
  {
    auto db = database();  // a second writer, as another process would be
    follow(*db, 78, "Written beside it", day(3));
  }
  const auto table = run({"--upnext"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  // One line for the title the app added and one for the row written beside it.
  EXPECT_EQ(lines(table.out).size(), 2u) << table.out;
  EXPECT_NE(table.out.find("Added in the app"), std::string::npos);
  EXPECT_NE(table.out.find("in 3 days"), std::string::npos);

  // Still answering, with the rows of both writers.
  const auto listed = app.invoke("watchlist_list");
  ASSERT_EQ(listed.status, 200);
  // Two rows here mean the running app also sees id 78, which it did not write itself.
  EXPECT_EQ(listed.body.size(), 2u);
  const auto stopped = app.stop();
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
}

TEST_F(CommandLine, ExportThenImportIntoAFreshDataFolder) {
  {
    auto db = database();
    follow(*db, 1, "Salt, Pepper; \xF0\x9F\x8E\xAC", day(2));
    follow(*db, 2, "A film", std::nullopt, 2000, "movie");
    // This is the "1 setting" in both messages below. Another setting written here, or by opening
    // the database, would change those counts if it were exported.
    ASSERT_TRUE(db->set_setting("notify.weekend_time", "19:45"));
  }
  const auto file = home_ / "backup.json";
  const auto exported = run({"--export", file.string()});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(exported.out, "Exported 2 titles and 1 setting to " + file.string() + ".\n");

  const auto original_home = home_.path();
  TempDir fresh;
  const std::map<std::string, std::string> fresh_env{{"XDG_DATA_HOME", (fresh.path() / "data").string()}};
  const auto imported = test_support::run_program(test_support::bin("duskreel-headless"),
                                                  {"--import", file.string(), "--with-settings"}, fresh_env);
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  // The fresh folder has no rows to match, so both titles count as new and none as updated or
  // kept.
  EXPECT_EQ(imported.out, "Imported 2 titles: 2 new, 0 updated, 0 kept as they were; 1 setting.\n");

  auto copy = duskreel_lib::open_database(fresh.path() / "data" / "com.ferrow.duskreel" / "ferrow.sqlite");
  ASSERT_TRUE(copy);
  auto original = database();
  // Each item is compared through its JSON text, so the check covers what to_json writes. The
  // arrays keep the order of store::list, so the order must survive the round trip too.
  auto items = [](ferrow_core::Db& db) {
    json out = json::array();
    for (const auto& item : store::list(db)) out.push_back(json::parse(duskreel_lib::to_json(item).dump()));
    return out;
  };
  EXPECT_EQ(items(**copy), items(*original));
  EXPECT_EQ((*copy)->setting("notify.weekend_time"), "19:45");
  // The import wrote the calendar feed of the new folder too.
  EXPECT_NE(test_support::read_all(fresh.path() / "data" / "com.ferrow.duskreel" / "upnext.ics").find("UID:tv-1-s2e5"),
            std::string::npos);
}

TEST_F(CommandLine, ABadBackupIsRefusedBeforeTheDataFolderIsTouched) {
  const auto file = home_ / "bad.json";
  // The header is valid and only the title is wrong, so the refusal has to come from checking the
  // items. The file lies in home_ but outside home_/data, so writing it does not create the folder
  // checked below.
  std::ofstream(file) << R"({"format": "duskreel-backup", "version": 1, "items": [{"tmdbId": 1, "type": "tv", "title": null}]})";
  const auto imported = run({"--import", file.string()});
  EXPECT_EQ(imported.exit_code, 1);
  EXPECT_EQ(imported.err, "items[0].title: expected a string\n");
  EXPECT_EQ(imported.out, "");
  EXPECT_FALSE(std::filesystem::exists(home_ / "data"));

  // Unlike --upnext, an export without data fails. Its code is 1, as for the bad backup; 2 is kept
  // for options that are wrong in themselves.
  const auto nothing = run({"--export", (home_ / "out.json").string()});
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_TRUE(nothing.err.starts_with("Nothing to export: there is no Duskreel data in ")) << nothing.err;
}

// One command line and what it must give. The exit code is compared exactly, the two outputs by
// their beginning: an expected text that ends in a newline fixes the whole first line, while
// "duskreel: --limit: " leaves the rest open. args needs at least one entry, because the trace
// message reads args[0].
struct Usage {
  std::vector<std::string> args;
  int exit_code;
  std::string out_starts;
  std::string err_starts;
  bool front_only = false;  // the programs behind the front answer only the command line's options
};

TEST_F(CommandLine, HelpVersionAndUsageErrors) {
  const std::vector<Usage> cases = {
      {{"--version"}, 0, "Duskreel 0.2.3\n", ""},
      {{"--help"}, 0, "Duskreel: what to watch tonight", ""},
      {{"-h", "--minimized"}, 0, "Duskreel: what to watch tonight", ""},
      {{"--json"}, 2, "", "duskreel: --json requires --upnext"},
      {{"--upnext", "--limit", "1000000"}, 0, "No followed series.\n", ""},
      {{"--upnext", "--export", "x.json"}, 2, "", "duskreel: --upnext excludes --export"},
      {{"--with-settings"}, 2, "", "duskreel: --with-settings requires --import"},
      {{"--upnext", "--bogus"}, 2, "", "duskreel: The following argument was not expected: --bogus"},
      {{"--export", ""}, 2, "", "duskreel: --export: expected a file name\n"},
      {{"--import", ""}, 2, "", "duskreel: --import: expected a file name\n"},
      {{"--export=", "--minimized"}, 2, "", "duskreel: --export: expected a file name, not \"--minimized\""},
      {{"--export"}, 2, "", "duskreel: --export: 1 required FILE missing\n"},
      {{"--upnext=0"}, 2, "", "duskreel: --upnext takes no value\n"},
      {{"--upnext", "--limit", "1", "--limit", "2"}, 2, "", "duskreel: --limit: "},
      {{"--import", "--with-settings"}, 2, "", "duskreel: --import: "},
      {{"--export", "-"}, 2, "", "duskreel: --export: expected a file name, not \"-\" (./- names a file called -)\n"},
      {{"--import", "-"}, 2, "", "duskreel: --import: expected a file name, not \"-\""},
      // The front is the program users type: whatever it does not know is said, never a window.
      {{"--frobnicate"}, 2, "", "duskreel: The following argument was not expected: --frobnicate\n", true},
      {{"-u"}, 2, "", "duskreel: The following argument was not expected: -u\n", true},
      {{"--upnex"}, 2, "", "duskreel: The following argument was not expected: --upnex\n", true},
      {{"--minimized", "--display=:1"}, 2, "", "duskreel: The following argument was not expected: --display=:1", true},
      {{"--minimized=no"}, 2, "", "duskreel: --minimized takes no value\n", true},
      {{"watchlist"}, 2, "",
       "duskreel: \"watchlist\" is neither an option nor a link (links look like ferrow-duskreel://watchlist)\n", true},
      {{"--minimized", "ferrow-duskreel://watchlist", "notes.txt"}, 2, "", "duskreel: \"notes.txt\" is neither", true},
  };
  for (const auto& program : programs()) {
    for (const auto& c : cases) {
      // Rows marked front_only are skipped for the headless program; the others must give the same
      // result from both.
      if (c.front_only && program != test_support::bin("duskreel")) continue;
      SCOPED_TRACE(program + " " + c.args[0]);
      const auto result = run(c.args, program);
      EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
      EXPECT_TRUE(result.out.starts_with(c.out_starts)) << result.out;
      EXPECT_TRUE(result.err.starts_with(c.err_starts)) << result.err;
      // The prefix check does not reach the end of the message, so the closing hint is checked
      // separately for each usage error.
      if (c.exit_code == 2) {
        EXPECT_TRUE(result.err.ends_with("\nRun duskreel --help for the options.\n")) << result.err;
      }
    }
  }
  // The "--export -" row has to be refused outright, not taken as the name of a file in the
  // working directory.
  EXPECT_FALSE(std::filesystem::exists("-"));
}

// --limit is a count of lines: anything but a whole number in range is said in one short line.
TEST_F(CommandLine, TheLimitIsAWholeNumberInRange) {
  // 1000001 is one past the upper bound, which the table above shows accepted.
  // 18446744073709551615 is the largest unsigned 64-bit value, which -1 becomes when read as
  // unsigned; the next number would wrap round to 0. The others are forms that lenient number
  // parsing may accept in part, such as "1e3", "2.5" and "5 ".
  for (const std::string limit : {"0", "-1", "+5", "1e3", "2.5", " 5", "5 ", "", "0x10", "1000001",
                                  "18446744073709551615", "18446744073709551616", "99999999999999999999999"}) {
    SCOPED_TRACE("--limit '" + limit + "'");
    const auto result = run({"--upnext", "--limit", limit});
    EXPECT_EQ(result.exit_code, 2);
    // Compared in full, so every bad value gets the same two lines and nothing more.
    EXPECT_EQ(result.err,
              "duskreel: --limit: expected a whole number from 1 to 1000000\nRun duskreel --help for the options.\n");
  }
}

// A limit keeps the first rows of the whole order, ties included: series on the same day stay
// the most recently followed first, whatever the limit.
TEST_F(CommandLine, ALimitKeepsTheFirstRowsOfTheWholeOrder) {
  {
    auto db = database();
    // Five groups of six rows: no date when i % 5 is 0, then coming, passed, "TBA" and day 7. The
    // coming group puts two series on each of days 0, 1 and 2; the passed group puts three on each
    // of the last two days.
    for (int i = 0; i < 30; ++i) {
      std::optional<std::string> date;
      if (i % 5 == 1) date = day(i % 3);       // coming, several on each day
      else if (i % 5 == 2) date = day(-1 - i % 2);  // passed
      else if (i % 5 == 3) date = "TBA";
      else if (i % 5 == 4) date = day(7);
      // 7 and 30 share no factor, so the 30 times all differ and do not follow the ids. On day 0,
      // series 6 gets 1012 and series 21 gets 1027, so 21 must come first.
      follow(*db, i, fmt::format("Series {}", i), date, 1000 + (i * 7) % 30);
    }
  }
  const auto whole = json::parse(run({"--upnext", "--json"}).out);
  ASSERT_EQ(whole.size(), 30u);
  // Most of these cut inside a group of ties. The order is 2, 2, 2 and 6 coming rows, then 6
  // passed, then 12 without a day: 1 cuts day 0, 3 cuts day 1, 7 takes one row of day 7 and 13 one
  // passed row. 30 is exactly the number of rows and 31 one more.
  for (const std::size_t limit : {1, 2, 3, 7, 13, 29, 30, 31}) {
    SCOPED_TRACE(limit);
    const auto limited = run({"--upnext", "--json", "--limit", std::to_string(limit)});
    ASSERT_EQ(limited.exit_code, 0) << limited.err;
    const auto rows = json::parse(limited.out);
    // The min keeps the end iterator inside the 30 rows: a limit of 31 must give the whole list.
    EXPECT_EQ(rows, json(std::vector<json>(whole.begin(), whole.begin() + std::min<std::size_t>(limit, 30))));
  }
}

// The front answers the command line by itself; only a start of the program needs the desktop
// program beside it, and its absence is said rather than ending silently.
TEST_F(CommandLine, TheFrontWithoutItsDesktopProgramStillAnswersAndSaysWhatIsMissing) {
  if (!std::filesystem::exists(test_support::bin("duskreel"))) GTEST_SKIP() << "no desktop build";
  TempDir install;
  std::filesystem::create_directories(install.path() / "bin");
  const auto front = install.path() / "bin" / "duskreel";
  // Copied alone, so the libexec folder beside bin is missing. The path expected below shows that
  // the front looks for the desktop program relative to its own place, here the temporary folder.
  std::filesystem::copy_file(test_support::bin("duskreel"), front);

  EXPECT_EQ(run({"--version"}, front.string()).out, "Duskreel 0.2.3\n");
  // The temporary pointer lasts until the end of this statement, so the test's connection is gone
  // before the front reads the file.
  follow(*database(), 1, "Severance", day(2));
  const auto listed = run({"--upnext"}, front.string());
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("Severance"), std::string::npos) << listed.out;

  // The program's own arguments start it; here that is where the missing program is said.
  const std::vector<std::vector<std::string>> starts = {
      {}, {"--minimized"}, {"ferrow-duskreel://watchlist"}, {"--minimized", "ferrow-duskreel://title?type=tv&id=1"}};
  for (const auto& args : starts) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args.back());
    const auto started = run(args, front.string());
    // 127 is the code shells use for a command that was not found, which tells this failure apart
    // from the 1 and 2 used above.
    EXPECT_EQ(started.exit_code, 127);
    const auto desktop = install.path() / "libexec/duskreel/duskreel";
    // The message must name the full path that was tried, so the user can see which file is
    // absent.
    EXPECT_NE(started.err.find("cannot start the desktop program " + desktop.string()), std::string::npos) << started.err;
  }
}

}  // namespace
