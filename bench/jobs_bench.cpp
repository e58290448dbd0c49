// The background jobs: an episode check over 1,000 and 10,000 followed series against the stand-in's
// generated catalogue, next to its floor (the same next-episode requests through a plain HTTPS
// client); one idle daily tick next to moving a clock that runs no job.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <fmt/format.h>
#include <httplib.h>

#include "bench/generated_series.hpp"
#include "core/jobs/clock.hpp"
#include "product/jobs.hpp"
#include "product/store.hpp"
#include "tests/standin/standin_process.hpp"
#include "tests/support/in_process.hpp"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr int first_id = 100001;

standin_test::StandinProcess& server() {
  static standin_test::StandinProcess process;
  static bool trusted = (setenv("FERROW_CA_FILE", process.ca_file().c_str(), 1), true);
  (void)trusted;
  return process;
}

// The stand-in knows `count` generated series; false when it refused.
bool generate(int count) {
  auto answer = server().client()->Post("/__control/catalogue/generate", json{{"count", count}}.dump(), "application/json");
  return answer && answer->status == 200;
}

// Rows whose episode facts a check has written.
std::size_t checked_rows(ferrow_core::Db& db) {
  std::size_t checked = 0;
  for (const auto& item : duskreel_lib::store::list(db)) checked += item.last_checked.has_value();
  return checked;
}

// One check over the followed series: the requests, the answers read and matched, every row updated.
// A check that stores nothing (the service refused it) is reported as an error, not a time.
void EpisodeCheck(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  if (!generate(count)) {
    state.SkipWithError("the stand-in did not generate the series");
    return;
  }
  test_support::InProcessApp app(server().base());
  app.core().clock = std::make_shared<ferrow_core::ManualClock>(sys_days{year{2026} / 1 / 1} + 12h);
  for (int n = 0; n < count; ++n) duskreel_lib::store::add(app.db(), bench::generated_item(n, first_id, server().base()));
  // The first run stores the facts, quietly (thousands of first announcements are not what is
  // measured); later runs find nothing new.
  (void)app.db().set_setting("notifications", "0");
  duskreel_lib::episode_check(app.app());
  (void)app.db().set_setting("notifications", "1");
  if (const auto checked = checked_rows(app.db()); checked != static_cast<std::size_t>(count)) {
    state.SkipWithError(fmt::format("the check updated {} of {} series", checked, count).c_str());
    return;
  }
  for (auto _ : state) duskreel_lib::episode_check(app.app());
}
BENCHMARK(EpisodeCheck)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same ids asked for in parts of at most 6,000 characters, one kept-alive connection, answers
// read as text: what the check cannot do without.
void RawNextEpisodeRequests(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  if (!generate(count)) {
    state.SkipWithError("the stand-in did not generate the series");
    return;
  }
  std::vector<std::string> parts(1);
  for (int n = 0; n < count; ++n) {
    const auto token = fmt::format("tv:{}", first_id + n);
    if (!parts.back().empty() && parts.back().size() + 1 + token.size() > 6000) parts.emplace_back();
    if (!parts.back().empty()) parts.back() += ',';
    parts.back() += token;
  }
  auto client = server().client();
  client->set_keep_alive(true);
  for (auto _ : state) {
    for (const auto& ids : parts) {
      auto answer = client->Get("/api/next-episodes?ids=" + ids);
      if (!answer || answer->status != 200) {
        state.SkipWithError("a request failed");
        return;
      }
      benchmark::DoNotOptimize(answer->body);
    }
  }
}
BENCHMARK(RawNextEpisodeRequests)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A daily loop's tick outside its minute: the switch, the local time, the time setting.
void IdleDailyTick(benchmark::State& state) {
  test_support::InProcessApp app;
  auto clock = std::make_shared<ferrow_core::ManualClock>(sys_days{year{2026} / 1 / 1} + 9h);
  app.core().clock = clock;
  app.core().start_jobs(app.app(), {{"tonight-picker", ferrow_core::Daily{"notify.tonight_time", "20:30", std::nullopt},
                                     [](ferrow_core::App&) {}}});
  for (auto _ : state) clock->advance(30s);
}
BENCHMARK(IdleDailyTick);

// The same clock moved with no job waiting on it.
void ClockAdvanceWithoutJobs(benchmark::State& state) {
  test_support::InProcessApp app;
  auto clock = std::make_shared<ferrow_core::ManualClock>(sys_days{year{2026} / 1 / 1} + 9h);
  app.core().clock = clock;
  for (auto _ : state) clock->advance(30s);
}
BENCHMARK(ClockAdvanceWithoutJobs);

}  // namespace

BENCHMARK_MAIN();
