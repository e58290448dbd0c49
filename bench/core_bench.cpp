// The command table and the database on a real file.
#include <benchmark/benchmark.h>

#include "core/bridge/invoke.hpp"
#include "tests/support/in_process.hpp"

namespace {

using test_support::InProcessApp;

// A sync command the way a page call takes it: parse the body, decode, run, write the answer.
void SyncCommandThroughTheTable(benchmark::State& state) {
  InProcessApp app;
  const auto table = duskreel_lib::command_table();
  (void)app.db().set_setting("notifications", "1");
  std::string answer;
  const std::string body = R"({"key":"notify.tonight_time","value":"21:05"})";
  for (auto _ : state) {
    ferrow_core::invoke(app.app(), table, "main", "settings_set", body, [&](bool, std::string text) { answer = std::move(text); });
    ferrow_core::invoke(app.app(), table, "main", "product_info", "{}", [&](bool, std::string text) { answer = std::move(text); });
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(SyncCommandThroughTheTable);

void Setting(benchmark::State& state) {
  InProcessApp app;
  (void)app.db().set_setting("notifications", "1");
  for (auto _ : state) benchmark::DoNotOptimize(app.db().setting("notifications"));
}
BENCHMARK(Setting);

void SetSetting(benchmark::State& state) {
  InProcessApp app;
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(app.db().set_setting("notify.tonight_time", (++i % 2) ? "20:30" : "21:05"));
}
BENCHMARK(SetSetting);

void CacheGet(benchmark::State& state) {
  InProcessApp app;
  const std::string body(20000, 'x');  // about the size of a trending answer
  app.db().cache_put("https://duskreel.ferrow.app/api/trending", body, 1);
  for (auto _ : state) benchmark::DoNotOptimize(app.db().cache_get("https://duskreel.ferrow.app/api/trending"));
}
BENCHMARK(CacheGet);

}  // namespace

BENCHMARK_MAIN();
