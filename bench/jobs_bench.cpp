// The background jobs: an episode check over many series, and one idle daily tick.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <httplib.h>

#include "core/jobs/clock.hpp"
#include "product/jobs.hpp"
#include "product/store.hpp"
#include "tests/standin/standin_process.hpp"
#include "tests/support/in_process.hpp"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr int series_count = 1000;

// One check over 1,000 followed series: build the request, parse 1,000 answers, match, update every row.
void EpisodeCheckThousandSeries(benchmark::State& state) {
  standin_test::StandinProcess server;
  setenv("FERROW_CA_FILE", server.ca_file().c_str(), 1);
  json results = json::array();
  for (int id = 1; id <= series_count; ++id) {
    results.push_back({{"id", id}, {"seasons", 2}, {"status", "Returning Series"},
                       {"lastEpisode", {{"air_date", "2025-01-01"}}},
                       {"nextEpisode", {{"name", "Episode"}, {"air_date", "2030-01-01"}, {"season", 2}, {"episode", 1}}}});
  }
  auto control = server.client();
  control->Post("/__control/fault", json{{"path", "/api/next-episodes"}, {"status", 200}, {"body", json{{"results", results}}.dump()}}.dump(),
                "application/json");

  test_support::InProcessApp app(server.base());
  app.core().clock = std::make_shared<ferrow_core::ManualClock>(sys_days{year{2026} / 1 / 1} + 12h);
  for (int id = 1; id <= series_count; ++id)
    duskreel_lib::store::add(app.db(), {.tmdb_id = id, .type = "tv", .title = "Series " + std::to_string(id)});
  duskreel_lib::episode_check(app.app());  // the first run stores the dates; later runs announce nothing
  for (auto _ : state) duskreel_lib::episode_check(app.app());
  unsetenv("FERROW_CA_FILE");  // the server and its authority end with this benchmark
}
BENCHMARK(EpisodeCheckThousandSeries)->Unit(benchmark::kMillisecond)->UseRealTime();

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

}  // namespace

BENCHMARK_MAIN();
