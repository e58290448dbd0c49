// The job scheduler on a manual clock: whole days of ticks run in milliseconds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "core/jobs/clock.hpp"
#include "core/jobs/scheduler.hpp"
#include "tests/support/in_process.hpp"

using namespace std::chrono;
using namespace std::chrono_literals;
using ferrow_core::Daily;
using ferrow_core::Interval;
using ferrow_core::JobSpec;
using ferrow_core::ManualClock;
using test_support::InProcessApp;

namespace {

// The schedule holds the settings key for the time, the time used when that setting is of no use,
// and an optional weekday list; without a list the job is due on every day.
const ferrow_core::Schedule every_evening = Daily{"notify.tonight_time", "20:30", std::nullopt};

// tzset makes the C library take over the changed TZ. The change lasts for the whole process,
// which is why SetUp returns to UTC before each test, including after the one that moves to
// Berlin.
void use_time_zone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

// A UTC instant from a civil date and time.
system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

class Scheduler : public ::testing::Test {
 protected:
  void SetUp() override { use_time_zone("UTC"); }

  // Starts the loops of these jobs on a fresh manual clock at the given instant.
  std::shared_ptr<ManualClock> start(InProcessApp& app, system_clock::time_point at, std::vector<JobSpec> jobs) {
    // The clock goes into the core before the jobs start, so their loops wait on this clock.
    // Calling start again on the same app, as the restart test does, brings a new clock and new
    // loops over the same database.
    auto clock = std::make_shared<ManualClock>(at);
    app.core().clock = clock;
    app.core().start_jobs(app.app(), std::move(jobs));
    return clock;
  }

  JobSpec counting(const std::string& name, ferrow_core::Schedule schedule, std::atomic<int>& runs) {
    // The job holds the counter by reference, so the counter has to stay alive for as long as the
    // test moves the clock or runs the job.
    return {name, std::move(schedule), [&runs](ferrow_core::App&) { ++runs; }};
  }

  // Counts the rows a daily job leaves in notif_log under its id, the record that keeps it from
  // running twice in a day. COUNT always yields one row, even over no matches, so the result of
  // step is not needed.
  int guard_rows(InProcessApp& app, const std::string& id) {
    auto guard = app.db().lock();
    auto query = guard.query("SELECT COUNT(*) FROM notif_log WHERE id=?1");
    query->bind(1, std::string_view(id));
    (void)query->step();
    return static_cast<int>(query->integer(0));
  }
};

TEST_F(Scheduler, AnIntervalJobRunsAfterItsFirstDelayThenEveryPeriod) {
  InProcessApp app;
  std::atomic<int> runs = 0;
  // Interval takes the period first and the delay before the first run second: started at 12:00,
  // this job is due at 12:01 and then at 18:01.
  auto clock = start(app, utc(2026, 3, 6, 12, 0), {counting("episode-check", Interval{6h, 60s}, runs)});
  clock->advance(59s);
  EXPECT_EQ(runs, 0);
  clock->advance(1s);
  EXPECT_EQ(runs, 1);
  clock->advance(6h - 1s);
  EXPECT_EQ(runs, 1);
  clock->advance(1s);
  EXPECT_EQ(runs, 2);
  // From 18:01 a further 24 hours bring runs at 00:01, 06:01, 12:01 and 18:01, the last exactly on
  // the final instant, so two runs become six.
  clock->advance(24h);
  EXPECT_EQ(runs, 6);
}

TEST_F(Scheduler, TheNextIntervalCountsFromTheEndOfARun) {
  InProcessApp app;
  // Declared before the job because the job's lambda uses it by reference; start fills it in
  // before any run can happen.
  std::shared_ptr<ManualClock> clock;
  std::vector<system_clock::time_point> starts;
  JobSpec slow{"slow", Interval{10min, 1min}, [&](ferrow_core::App&) {
                 starts.push_back(clock->now());
                 clock->advance(2min);  // the run itself takes two minutes of the clock's time
               }};
  clock = start(app, utc(2026, 3, 6, 12, 0), {slow});
  // The first run lasts from 12:01 to 12:03, so the second is due at 12:13, twelve minutes after
  // the first began.
  clock->advance(30min);
  ASSERT_GE(starts.size(), 2u);
  // Ten minutes after the first run ended, not after it started.
  EXPECT_EQ(starts[0], utc(2026, 3, 6, 12, 1));
  EXPECT_EQ(starts[1] - starts[0], 12min);
}

TEST_F(Scheduler, AStoppedCoreWakesNoLoopAgain) {
  InProcessApp app;
  std::atomic<int> interval = 0, daily = 0;
  auto clock = start(app, utc(2026, 3, 6, 20, 0),
                     {counting("episode-check", Interval{6h, 60s}, interval), counting("tonight-picker", every_evening, daily)});
  clock->advance(60s);
  EXPECT_EQ(interval, 1);
  // Stopped at 20:01, before the daily job was due. The 48 hours that follow pass 20:30 twice, so
  // a loop still alive would show in both the counter and the table.
  app.core().stop();
  clock->advance(48h);
  EXPECT_EQ(interval, 1);
  EXPECT_EQ(daily, 0);
  EXPECT_EQ(guard_rows(app, "tonight-picker"), 0);
}

TEST_F(Scheduler, ADailyJobRunsOnceInItsMinuteAcrossTwoTicks) {
  InProcessApp app;
  std::atomic<int> runs = 0;
  // Started at 20:29:45: ticks fall at 20:30:15 and 20:30:45.
  auto clock = start(app, utc(2026, 3, 6, 20, 29, 45),
                     {counting("tonight-picker", every_evening, runs)});
  // Both ticks fall inside the minute 20:30, and the second must find the first one's row and do
  // nothing. The day ends at 20:29:45, just short of the next due minute.
  clock->advance(24h);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(guard_rows(app, "tonight-picker"), 1);
  clock->advance(24h);
  EXPECT_EQ(runs, 2);  // and again the next day
}

TEST_F(Scheduler, ARestartWithinTheDueMinuteDoesNotRunItAgain) {
  InProcessApp app;
  std::atomic<int> first = 0, second = 0;
  auto clock = start(app, utc(2026, 3, 6, 20, 29, 50),
                     {counting("tonight-picker", every_evening, first)});
  clock->advance(30s);  // the tick at 20:30:20 runs it
  EXPECT_EQ(first, 1);
  // The program starts again on the same database at 20:30:25, with loops of its own.
  auto later = start(app, utc(2026, 3, 6, 20, 30, 25), {counting("tonight-picker", every_evening, second)});
  // The new loop's first tick comes at 20:30:55, still inside the due minute, so only the row in
  // the shared database can hold the job back.
  later->advance(2min);
  EXPECT_EQ(second, 0);
}

TEST_F(Scheduler, AStartAfterTheDueMinuteSkipsTheDay) {
  InProcessApp app;
  std::atomic<int> runs = 0;
  // Started at 20:30:59: the first tick comes at 20:31:29.
  auto clock = start(app, utc(2026, 3, 6, 20, 30, 59),
                     {counting("tonight-picker", every_evening, runs)});
  // This stops at 19:30:59 the next day. The hour after it holds the tick at 20:30:29, the first
  // one inside a due minute.
  clock->advance(23h);
  EXPECT_EQ(runs, 0);
  clock->advance(1h);
  EXPECT_EQ(runs, 1);
}

TEST_F(Scheduler, AWeekdayListRestrictsTheJob) {
  InProcessApp app;
  std::atomic<int> weekend = 0, nightly = 0;
  // 2026-03-02 is a Monday; a whole week of ticks.
  auto clock = start(app, utc(2026, 3, 2, 0, 0),
                     {counting("weekend-hot5", Daily{"notify.weekend_time", "18:00", std::vector<std::uint8_t>{4}}, weekend),
                      counting("tonight-picker", every_evening, nightly)});
  // Weekdays count from Monday as 0, so the 4 in the list is Friday: four whole days after
  // Monday's midnight.
  clock->advance(4 * 24h + 18h - 1s);  // Friday 17:59:59
  EXPECT_EQ(weekend, 0);
  clock->advance(1min);
  EXPECT_EQ(weekend, 1);
  // The clock now stands at Monday 18:00:59, before that evening's 20:30, so the nightly job has
  // run once on each day from Monday to Sunday: seven times.
  clock->advance(3 * 24h);
  EXPECT_EQ(weekend, 1);
  EXPECT_EQ(nightly, 7);
  // An empty list means never.
  InProcessApp other;
  std::atomic<int> never = 0;
  auto other_clock = start(other, utc(2026, 3, 2, 0, 0), {counting("never", Daily{"k", "00:01", std::vector<std::uint8_t>{}}, never)});
  // Eight days reach 00:01 on every weekday, so a list wrongly read as no restriction would be
  // caught.
  other_clock->advance(8 * 24h);
  EXPECT_EQ(never, 0);
}

TEST_F(Scheduler, TheTimeSettingIsReadOnEveryTickAndFallsBackToTheDefault) {
  struct Case {
    std::string setting;
    int hour, minute;
  };
  // Outer spaces, single digits and a plus sign are accepted; a value that is no time of day, such
  // as `25:00` or `9pm`, leaves the default 20:30 in force instead of switching the job off.
  for (const auto& c : {Case{" 21:05 ", 21, 5}, Case{"9pm", 20, 30}, Case{"25:00", 20, 30}, Case{"7:5", 7, 5},
                        Case{"20:30:00", 20, 30}, Case{"+8:+15", 8, 15}, Case{"-1:00", 20, 30}}) {
    InProcessApp app;
    ASSERT_TRUE(app.db().set_setting("notify.tonight_time", c.setting));
    std::vector<system_clock::time_point> runs;
    std::shared_ptr<ManualClock> clock;
    clock = start(app, utc(2026, 3, 6, 0, 0, 10),
                  {{"tonight-picker", every_evening,
                    [&](ferrow_core::App&) { runs.push_back(clock->now()); }}});
    clock->advance(24h);
    ASSERT_EQ(runs.size(), 1u) << c.setting;
    // Taking away the start of the UTC day leaves the time of day, which is also the local time
    // because SetUp chose UTC. Seconds are not compared, since they depend on where the ticks
    // fall.
    const auto at = hh_mm_ss(runs[0] - floor<days>(runs[0]));
    EXPECT_EQ(at.hours().count(), c.hour) << c.setting;
    EXPECT_EQ(at.minutes().count(), c.minute) << c.setting;
  }
}

TEST_F(Scheduler, NotificationsOffStopsTheDailyJobsButNotTheIntervalJob) {
  InProcessApp app;
  ASSERT_TRUE(app.db().set_setting("notifications", "0"));
  std::atomic<int> daily = 0, interval = 0;
  auto clock = start(app, utc(2026, 3, 6, 0, 0),
                     {counting("episode-check", Interval{6h, 60s}, interval),
                      counting("tonight-picker", every_evening, daily)});
  // The interval job is due at 00:01, 06:01, 12:01 and 18:01, hence four runs, while the daily job
  // neither runs nor leaves a row that would count as done.
  clock->advance(24h);
  EXPECT_EQ(daily, 0);
  EXPECT_EQ(guard_rows(app, "tonight-picker"), 0);
  EXPECT_EQ(interval, 4);
  // Any other value means on, from the next tick.
  ASSERT_TRUE(app.db().set_setting("notifications", ""));
  clock->advance(24h);
  EXPECT_EQ(daily, 1);
}

TEST_F(Scheduler, DaylightSavingDaysKeepOneRunAtTheLocalMinute) {
  use_time_zone("Europe/Berlin");
  InProcessApp app;
  std::vector<system_clock::time_point> nightly, early;
  std::shared_ptr<ManualClock> clock;
  // 2026-03-29: clocks go from 02:00 to 03:00 in Berlin; 02:30 does not exist that day.
  clock = start(app, utc(2026, 3, 28, 12, 0),
                {{"tonight-picker", every_evening,
                  [&](ferrow_core::App&) { nightly.push_back(clock->now()); }},
                 {"early", Daily{"early_time", "02:30", std::nullopt}, [&](ferrow_core::App&) { early.push_back(clock->now()); }}});
  // The start is 13:00 in Berlin, after that day's 02:30, and the end is 14:00 on the 30th. That
  // span holds two evenings but only one 02:30, which in summer time is 00:30 UTC.
  clock->advance(48h);
  ASSERT_EQ(nightly.size(), 2u);
  EXPECT_EQ(nightly[0], utc(2026, 3, 28, 19, 30, 0));  // 20:30 CET
  EXPECT_EQ(nightly[1], utc(2026, 3, 29, 18, 30, 0));  // 20:30 CEST
  // No 02:30 on the day the clocks go forward; the next night has one again.
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0], utc(2026, 3, 30, 0, 30, 0));
}

TEST_F(Scheduler, ParseHhmm) {
  using ferrow_core::parse_hhmm;
  using P = std::optional<std::pair<unsigned, unsigned>>;
  // The bytes C2 A0 are a no-break space in UTF-8, trimmed like other outer space, while space
  // inside is refused. That literal is split because a hex escape would otherwise swallow the
  // digits of `21:05`. The long hour must be refused, not wrapped round to a small number.
  const std::vector<std::pair<std::string, P>> cases = {
      {"20:30", P({20, 30})}, {"7:5", P({7, 5})},   {" 21:05 ", P({21, 5})}, {"\xC2\xA0" "21:05\t", P({21, 5})},
      {"+7:05", P({7, 5})},   {"00:00", P({0, 0})}, {"23:59", P({23, 59})},  {"24:00", std::nullopt},
      {"20:60", std::nullopt}, {"20:30:00", std::nullopt}, {":30", std::nullopt}, {"20:", std::nullopt},
      {"9pm", std::nullopt},   {"-1:00", std::nullopt},   {"2 0:30", std::nullopt}, {"", std::nullopt},
      {"20 :30", std::nullopt}, {"99999999999:00", std::nullopt}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_hhmm(text), expected) << "[" << text << "]";
}

TEST_F(Scheduler, RunJobRunsAtOnceWithoutGateOrGuard) {
  InProcessApp app;
  ASSERT_TRUE(app.db().set_setting("notifications", "0"));
  std::atomic<int> runs = 0;
  // The returned clock is dropped and never advanced, so no tick can run the job and the one run
  // counted below comes from the call.
  start(app, utc(2026, 3, 6, 9, 0), {counting("tonight-picker", every_evening, runs)});
  auto answer = app.call("run_job", {{"id", "tonight-picker"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Ran \xE2\x80\x9Ctonight-picker\xE2\x80\x9D");
  EXPECT_EQ(runs, 1);
  // A run by hand leaves no row, so it does not use up that evening's scheduled run.
  EXPECT_EQ(guard_rows(app, "tonight-picker"), 0);
  auto unknown = app.call("run_job", {{"id", "Tonight-Picker"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown job \xE2\x80\x9CTonight-Picker\xE2\x80\x9D");
}

}  // namespace

namespace {

// The moment a test hands the real program's clock; anything else leaves the clock alone.
TEST(ClockStart, OnlyAWholeUtcMomentIsTaken) {
  using namespace std::chrono;
  // Wraps the moment in an optional so that it compares directly with the parser's result, where
  // nullopt stands for refused text.
  const auto at = [](int y, unsigned m, unsigned d, int h, int min, int s) {
    return std::optional<system_clock::time_point>(sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} +
                                                   seconds{s});
  };
  // 29 February is taken for 2024, a leap year, and refused for 2025. Hour 24, a space in place of
  // `T`, a missing `Z` and a numeric offset are refused as well, not converted or guessed at.
  const std::pair<const char*, std::optional<system_clock::time_point>> cases[] = {
      {"2025-03-07T19:29:50Z", at(2025, 3, 7, 19, 29, 50)},
      {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-03-07T24:00:00Z", std::nullopt},
      {"2025-03-07 19:29:50Z", std::nullopt},
      {"2025-03-07T19:29:50", std::nullopt},
      {"2025-03-07T19:29:50+01:00", std::nullopt},
      {"tomorrow", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, moment] : cases) EXPECT_EQ(ferrow_core::parse_utc_instant(text), moment) << text;
}

}  // namespace
