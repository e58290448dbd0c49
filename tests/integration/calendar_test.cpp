// The calendar feed: written by libical, read back by an independent parser (Python's icalendar),
// rewritten after checks and watchlist changes, and never seen half-written.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <libical/ical.h>

#include "core/base/time.hpp"
#include "core/jobs/clock.hpp"
#include "product/calendar.hpp"
#include "product/jobs.hpp"
#include "product/store.hpp"
#include "tests/support/service.hpp"

using nlohmann::json;
using test_support::TempDir;
namespace calendar = duskreel_lib::calendar;

namespace {

// Filled by position. The first string shows up in the expected calendar name and the third as the
// scheme of the event links, so changing either breaks the expectations below.
const calendar::FeedInfo feed_info{"Duskreel", "0.2.3", "ferrow-duskreel"};

// Every event as Python's icalendar reads it, after checking the file's lines: CRLF endings,
// valid UTF-8 and at most 75 octets each.
constexpr const char* read_back_script = R"(
import json, sys, icalendar
raw = open(sys.argv[1], 'rb').read()
lines = raw.split(b'\r\n')
assert lines[-1] == b'', 'the file does not end with CRLF'
assert all(b'\n' not in l and b'\r' not in l for l in lines), 'a line ends without CRLF'
long = [l for l in lines if len(l) > 75]
assert not long, 'lines longer than 75 octets: %r' % long[:1]
cal = icalendar.Calendar.from_ical(raw.decode('utf-8'))
out = {'name': str(cal.get('X-WR-CALNAME')), 'version': str(cal.get('VERSION')), 'events': []}
for e in cal.walk('VEVENT'):
    out['events'].append({
        'uid': str(e.get('UID')), 'summary': str(e.get('SUMMARY')), 'url': str(e.get('URL')),
        'start': e.decoded('DTSTART').isoformat(), 'end': e.decoded('DTEND').isoformat(),
        'stamp': e.decoded('DTSTAMP').isoformat()})
print(json.dumps(out, ensure_ascii=False))
)";

// A failed assertion in the script ends Python with a nonzero code, and its traceback becomes the
// message here. Parsing is told not to throw, so output that isn't JSON gives a discarded value
// and leaves the exit code check to report the cause.
json read_back(const std::filesystem::path& file) {
  const auto result = test_support::run_program("/usr/bin/python3", {"-c", read_back_script, file.string()}, {});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return json::parse(result.out, nullptr, false);
}

// A tv item. With a date it also gets season 2, episode 5, the source of every "S2E5" in the
// expectations. Without one, all the next-episode fields stay unset.
duskreel_lib::WatchItem series(std::int64_t id, std::string title, std::optional<std::string> date,
                               std::string episode_name = "Pilot") {
  duskreel_lib::WatchItem item{.tmdb_id = id, .type = "tv", .title = std::move(title)};
  if (date) {
    item.next_air_date = date;
    item.next_ep_name = std::move(episode_name);
    item.next_season = 2;
    item.next_episode = 5;
  }
  return item;
}

// Runs the items through the real writer and the independent reader. The fixed time, 1741348800000
// ms, is 2025-03-07 12:00 UTC and comes back as the event's stamp. The file is replaced on each
// call, so one folder serves many cases.
json feed_of(const std::vector<duskreel_lib::WatchItem>& items, const TempDir& dir) {
  const auto file = dir / "upnext.ics";
  std::ofstream(file, std::ios::binary) << calendar::feed_text(items, feed_info, 1741348800000);
  return read_back(file);
}

struct TitleCase {
  std::string title;
  std::string episode;
  std::string summary;  // as the reader sees it
};

TEST(CalendarFeed, TrickyTitlesComeBackAsTheyWere) {
  const std::string long_title(200, 'x');
  // An empty episode name drops the quoted part. Line break, tab and bell each become a space,
  // hence two before S2E5 in the bell case, and a byte that isn't UTF-8 becomes U+FFFD. The 70
  // letters put characters of two, three and four bytes close to a fold, where a cut inside one
  // would make the file fail to decode. When adding cases, mind that a hex escape swallows any hex
  // digits right after it.
  const std::vector<TitleCase> cases = {
      {"Salt, Pepper & Ember", "Homecoming", "Salt, Pepper & Ember S2E5 \xE2\x80\x9CHomecoming\xE2\x80\x9D"},
      {"Semi;colons;everywhere", "Part 1; Part 2", "Semi;colons;everywhere S2E5 \xE2\x80\x9CPart 1; Part 2\xE2\x80\x9D"},
      {"Back\\slash", "", "Back\\slash S2E5"},
      {"\xF0\x9F\x8E\xAC Emoji \xF0\x9F\x8D\xBF night", "\xF0\x9F\x94\xA5", "\xF0\x9F\x8E\xAC Emoji \xF0\x9F\x8D\xBF night S2E5 \xE2\x80\x9C\xF0\x9F\x94\xA5\xE2\x80\x9D"},
      {long_title, "", long_title + " S2E5"},
      {std::string(70, 'a') + "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xAC", "", std::string(70, 'a') + "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xAC S2E5"},
      {"Two\nlines\tand a bell\x07", "", "Two lines and a bell  S2E5"},
      {"Broken \xFF byte", "", "Broken \xEF\xBF\xBD byte S2E5"},
  };
  TempDir dir;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].title);
    // One event per file, so a failure belongs to the title in the trace. Ids start at 1.
    const auto read = feed_of({series(static_cast<std::int64_t>(i) + 1, cases[i].title, "2025-03-07", cases[i].episode)}, dir);
    ASSERT_EQ(read["events"].size(), 1u);
    EXPECT_EQ(read["events"][0]["summary"], cases[i].summary);
  }
}

TEST(CalendarFeed, OneAllDayEventPerDatedSeriesWithItsLinkAndStamp) {
  TempDir dir;
  auto film = series(101, "A film", "2025-03-07");
  film.type = "movie";
  // Six items, two events: the series without a date, the one with "TBA", the one on 30 February
  // and the film are all left out, and none of them may spoil the rest of the feed.
  const auto read = feed_of({series(42, "Dated", "2025-03-07"), series(43, "No date", std::nullopt),
                             series(44, "Announced later", "TBA"), series(45, "Not a day", "2025-02-30"), film,
                             series(46, "Leap day", "2028-02-29")},
                            dir);
  EXPECT_EQ(read["version"], "2.0");
  EXPECT_EQ(read["name"], "Duskreel \xE2\x80\x94 Up next");
  ASSERT_EQ(read["events"].size(), 2u);
  // The uid is built from type, id, season and episode, so it stays the same between rewrites
  // until the next episode changes. The end of an all-day event is exclusive: a one-day event on
  // the 7th ends on the 8th.
  EXPECT_EQ(read["events"][0], json({{"uid", "tv-42-s2e5@duskreel.ferrow"},
                                     {"summary", "Dated S2E5 \xE2\x80\x9CPilot\xE2\x80\x9D"},
                                     {"url", "ferrow-duskreel://title?type=tv&id=42"},
                                     {"start", "2025-03-07"},
                                     {"end", "2025-03-08"},
                                     {"stamp", "2025-03-07T12:00:00+00:00"}}));
  // The day after 29 February 2028 must come out as 1 March, so the end needs real calendar
  // arithmetic.
  EXPECT_EQ(read["events"][1]["start"], "2028-02-29");
  EXPECT_EQ(read["events"][1]["end"], "2028-03-01");
}

TEST(CalendarFeed, AnEmptyWatchlistIsAnEmptyCalendar) {
  TempDir dir;
  // With nothing to list the feed is still a valid calendar with its version, not an empty file.
  const auto read = feed_of({}, dir);
  EXPECT_EQ(read["version"], "2.0");
  EXPECT_EQ(read["events"], json::array());
}

TEST(CalendarFeed, FileAddressesEncodeEveryUnsafeByte) {
  EXPECT_EQ(calendar::file_uri("/home/me/.local/share/com.ferrow.duskreel/upnext.ics"),
            "file:///home/me/.local/share/com.ferrow.duskreel/upnext.ics");
  // Left bare, "#" or "?" would cut the path short and "%" would start an escape. Letters outside
  // ASCII are encoded byte by byte, so the two bytes of é become %C3%A9, while slashes stay as
  // they are.
  EXPECT_EQ(calendar::file_uri("/tmp/a b#c?d%e/\xC3\xA9t\xC3\xA9.ics"), "file:///tmp/a%20b%23c%3Fd%25e/%C3%A9t%C3%A9.ics");
}

// A reader that opens the file while it is rewritten in a loop sees a whole calendar every time.
TEST(CalendarFeed, AReaderNeverSeesAPartOfTheFile) {
  TempDir dir;
  auto db = duskreel_lib::open_database(dir / "ferrow.sqlite");
  ASSERT_TRUE(db);
  // Series are added without a date and get their episode from update_next below, the way a check
  // would store it. Three hundred of them make the file long enough for a reader to catch a write
  // in progress.
  for (int i = 0; i < 300; ++i)
    duskreel_lib::store::add(**db, series(i, fmt::format("Series {} with a title long enough to fold, twice over", i),
                                          std::nullopt));
  duskreel_lib::EpisodeFacts facts;
  facts.next = duskreel_lib::NextEpisode{"Episode", "2025-03-07", 1, 2};
  for (int i = 0; i < 300; ++i) duskreel_lib::store::update_next(**db, i, "tv", facts);
  // The first write comes before the reader starts, so a missing file can't be counted as a
  // partial one.
  ASSERT_TRUE(calendar::write_feed_file(**db, dir.path(), feed_info));

  // Ends the reading loop. It is the one variable both threads use while the writer runs, because
  // the reader touches the file and not the database.
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int round = 0; round < 60; ++round) {
      // Every other round drops a series, so that the file changes length.
      if (round % 2) duskreel_lib::store::remove(**db, round, "tv");
      ASSERT_TRUE(calendar::write_feed_file(**db, dir.path(), feed_info));
    }
    writing = false;
  });
  int reads = 0;
  int partial = 0;
  while (writing) {
    const auto text = test_support::read_all(calendar::file_in(dir.path()));
    ++reads;
    icalcomponent* parsed = icalparser_parse_string(text.c_str());
    // The parser may accept a cut-off text, so the first and last lines are checked too. 270 is
    // the fewest events a whole feed can have here, 300 less the 30 removed.
    const bool whole = parsed && text.starts_with("BEGIN:VCALENDAR\r\n") && text.ends_with("END:VCALENDAR\r\n") &&
                       icalcomponent_count_components(parsed, ICAL_VEVENT_COMPONENT) >= 270;
    if (parsed) icalcomponent_free(parsed);
    if (!whole) ++partial;
  }
  writer.join();
  // Without enough reads during the writing, zero partial ones would prove nothing.
  EXPECT_GT(reads, 10);
  EXPECT_EQ(partial, 0) << "of " << reads << " reads";
  // Nothing is left beside the feed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4) << "database, its log and map, feed";
}

class FeedFixture : public test_support::OnEitherService {
 protected:
  void SetUp() override {
    // The base class goes first because it sets up the program whose clock is replaced on the next
    // line.
    OnEitherService::SetUp();
    app().core().clock = std::make_shared<ferrow_core::ManualClock>(std::chrono::system_clock::now());
  }
  // The cast holds only because SetUp put a ManualClock there; a test that swaps in another kind
  // of clock must not call this.
  ferrow_core::ManualClock& clock() { return static_cast<ferrow_core::ManualClock&>(*app().core().clock); }
  std::filesystem::path feed() { return calendar::file_in(app().core().data_dir); }
  // Uids in file order. A feed that doesn't exist yet gives an empty list, as an empty calendar
  // does, so this can be polled before the first write.
  std::vector<std::string> uids() {
    std::vector<std::string> out;
    if (!std::filesystem::exists(feed())) return out;
    const auto read = read_back(feed());
    for (const auto& event : read["events"]) out.push_back(event["uid"]);
    return out;
  }
  // Stamped apart: series airing the same day are listed newest-followed first.
  void follow(std::int64_t id, std::int64_t added_at) {
    duskreel_lib::store::add(app().db(), duskreel_lib::WatchItem{.tmdb_id = id, .type = "tv", .title = fmt::format("Series {}", id)},
                             added_at);
  }
};

// Against the stand-in and against duskreel-service: the feed holds the service's episode facts.
class CalendarWithService : public FeedFixture {};
INSTANTIATE_TEST_SUITE_P(Both, CalendarWithService, test_support::kBothPrograms, test_support::program_name);

TEST_P(CalendarWithService, EachCheckRewritesTheFeedWithStableUids) {
  // Follow times fall from 3000 to 1000, so 203 must come before 204 on their shared day. 212 is
  // followed as well but must add no event.
  follow(203, 3000);
  follow(204, 2000);  // airs the same day as 203, followed earlier
  follow(212, 1000);  // no next episode
  duskreel_lib::episode_check(app().app());
  const auto first = uids();
  EXPECT_EQ(first, (std::vector<std::string>{"tv-203-s2e5@duskreel.ferrow", "tv-204-s4e1@duskreel.ferrow"}));
  const auto first_text = test_support::read_all(feed());
  // Stamps have whole seconds, so without this step the two files could be identical and the
  // comparison of their texts would fail.
  clock().advance(std::chrono::seconds(1));  // a later DTSTAMP
  duskreel_lib::episode_check(app().app());
  // The stamp may change but the uids may not: a calendar program matches events by uid and would
  // otherwise show duplicates.
  EXPECT_EQ(uids(), first);
  EXPECT_NE(test_support::read_all(feed()), first_text) << "the second check wrote the file again";
}

TEST_P(CalendarWithService, AddingAndRemovingASeriesRewritesTheFeed) {
  ASSERT_TRUE(app().call("watchlist_add", {{"item", {{"tmdbId", 203}, {"type", "tv"}, {"title", "Orbit"}}}}));
  // The command's answer doesn't promise that the feed is already rewritten, so the test polls.
  // Seeing the series here first also gives the empty list after the removal its meaning.
  EXPECT_TRUE(test_support::eventually([&] { return uids() == std::vector<std::string>{"tv-203-s2e5@duskreel.ferrow"}; }));
  ASSERT_TRUE(app().call("watchlist_remove", {{"tmdbId", 203}, {"kind", "tv"}}));
  EXPECT_TRUE(test_support::eventually([&] { return uids().empty(); }));
}

// Asks the service nothing: the stand-in is enough.
class CalendarFileCommand : public FeedFixture {};
INSTANTIATE_TEST_SUITE_P(Standin, CalendarFileCommand, ::testing::Values(test_support::Program::standin),
                         test_support::program_name);

TEST_P(CalendarFileCommand, TheFileCommandWritesAMissingFeed) {
  // Makes sure the file found below was written by the command and not during start-up.
  ASSERT_FALSE(std::filesystem::exists(feed()));
  const auto path = app().call("calendar_file");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, feed().string());
  EXPECT_EQ(read_back(feed())["events"], json::array());
}

// The file command answers a path only once the feed has just been written there: a feed left
// stale by a failed rewrite, a link to somewhere else or a folder is never handed out as the feed.
TEST_P(CalendarFileCommand, TheFileCommandAnswersOnlyAFeedItHasJustWritten) {
  const auto elsewhere = app().dir() / "elsewhere.txt";
  // "put" places something at the feed's path before the call, and "answers" says whether the
  // command must then return a path.
  struct Case {
    const char* what;
    std::function<void()> put;
    bool answers;
  };
  const Case cases[] = {
      {"a stale feed", [&] { std::ofstream(feed()) << "stale"; }, true},
      {"a link to another file",
       [&] {
         std::ofstream(elsewhere) << "not a calendar";
         std::filesystem::create_symlink(elsewhere, feed());
       },
       true},
      {"a folder", [&] { std::filesystem::create_directories(feed() / "inside"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left. On a link this removes the link itself and not the file
    // it points to.
    std::filesystem::remove_all(feed());
    c.put();
    const auto path = app().call("calendar_file");
    EXPECT_EQ(path.has_value(), c.answers);
    if (!c.answers) {
      // The folder can't be replaced by the feed, so the call has to fail, and what was inside
      // must survive the attempt.
      EXPECT_TRUE(std::filesystem::is_directory(feed() / "inside"));
      continue;
    }
    EXPECT_EQ(*path, feed().string());
    // symlink_status doesn't follow links, so a regular file here means the link itself was
    // replaced and not written through.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(feed())));
    EXPECT_EQ(read_back(feed())["events"], json::array());
  }
  // The link's target still has its own text, which shows that the feed was never written into it.
  EXPECT_EQ(test_support::read_all(elsewhere), "not a calendar");
}

// The program hands the freshly written feed to the desktop's handler, from its main thread.
TEST(CalendarOpen, TheOpenCommandWritesTheFeedAndHandsItToTheDesktop) {
  TempDir home;
  // The space is there on purpose: it makes the plain path and the encoded address differ.
  const auto data = home / "data with space" / "com.ferrow.duskreel";
  test_support::HeadlessApp app({.env = {{"XDG_DATA_HOME", (home / "data with space").string()},
                                         {"FERROW_SERVICE_BASE", "https://127.0.0.1:9"}},
                                 .home = home.path()});
  ASSERT_TRUE(app.ready()) << app.err();
  const auto opened = app.invoke("calendar_open");
  ASSERT_EQ(opened.status, 200) << opened.body;
  const auto feed = calendar::file_in(data);
  EXPECT_EQ(opened.body, feed.string());
  EXPECT_EQ(app.state()["opened"], json::array({calendar::file_uri(feed)}));
  // Guards the comparison above: both sides there use file_uri, so an unencoded space would go
  // unnoticed without this.
  EXPECT_NE(calendar::file_uri(feed).find("data%20with%20space"), std::string::npos);
  EXPECT_EQ(read_back(feed)["events"], json::array());
}

}  // namespace
