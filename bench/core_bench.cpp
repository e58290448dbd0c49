// The command table and the database on a real file, each next to its floor: the same work done
// straight (the SQLite C API on a second connection to the same file, the answer written by hand).
#include <benchmark/benchmark.h>

#include "bench/generated_series.hpp"
#include "bench/raw_sqlite.hpp"
#include "core/bridge/invoke.hpp"
#include "tests/support/in_process.hpp"

namespace {

using test_support::InProcessApp;

// The database file behind the app, for the raw benchmarks to open a second connection to.
std::filesystem::path file_of(InProcessApp& app) { return app.dir() / "ferrow.sqlite"; }

// A sync command the way a page call takes it: parse the body, decode, run, write the answer.
void SyncCommandThroughTheTable(benchmark::State& state) {
  InProcessApp app;
  const auto table = duskreel_lib::command_table();
  (void)app.db().set_setting("notifications", "1");
  std::string answer;
  const std::string body = R"({"key":"notify.tonight_time","value":"21:05"})";
  for (auto _ : state) {
    // Each iteration runs two commands, a write and a read, so the reported time is for the pair,
    // as it is in SyncCommandDirect.
    ferrow_core::invoke(app.app(), table, "main", "settings_set", body, [&](bool, std::string text) { answer = std::move(text); });
    ferrow_core::invoke(app.app(), table, "main", "product_info", "{}", [&](bool, std::string text) { answer = std::move(text); });
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(SyncCommandThroughTheTable);

// The same two pieces of work called directly: the setting written, the record encoded.
void SyncCommandDirect(benchmark::State& state) {
  InProcessApp app;
  const auto& info = app.core().info;
  std::string answer;
  for (auto _ : state) {
    (void)app.db().set_setting("notify.tonight_time", "21:05");
    // ordered_json keeps the keys in the order written here, where plain json would sort them.
    answer = nlohmann::ordered_json{{"id", info.id},         {"brand", info.brand},     {"base", info.base},
                                    {"color", info.color},   {"emoji", info.emoji},     {"tagline", info.tagline},
                                    {"scheme", info.scheme}, {"packaged", info.packaged}, {"version", info.version}}
                 .dump();
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(SyncCommandDirect);

// The row is written before the timed loop, so each lookup is for a key that exists.
void Setting(benchmark::State& state) {
  InProcessApp app;
  (void)app.db().set_setting("notifications", "1");
  for (auto _ : state) benchmark::DoNotOptimize(app.db().setting("notifications"));
}
BENCHMARK(Setting);

void RawSetting(benchmark::State& state) {
  InProcessApp app;
  (void)app.db().set_setting("notifications", "1");
  // Opened after the app has set up its database, since preparing the statement below fails if the
  // settings table is not there yet.
  bench::RawDb raw(file_of(app));
  bench::RawStatement query(raw.get(), "SELECT value FROM settings WHERE key=?1");
  for (auto _ : state) {
    query.bind(1, "notifications");
    if (query.step()) benchmark::DoNotOptimize(query.text(0));
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // iteration depends on this. The value is read before it, as a reset invalidates column data.
    query.reset();
  }
}
BENCHMARK(RawSetting);

void SetSetting(benchmark::State& state) {
  InProcessApp app;
  int i = 0;
  // The value alternates, 20:30 when i is odd and 21:05 when it is even, so a write never repeats
  // the value the one before it stored.
  for (auto _ : state) benchmark::DoNotOptimize(app.db().set_setting("notify.tonight_time", (++i % 2) ? "20:30" : "21:05"));
}
BENCHMARK(SetSetting);

void RawSetSetting(benchmark::State& state) {
  InProcessApp app;
  bench::RawDb raw(file_of(app));
  // Prepared once outside the loop, so the timing covers binding, running and resetting but no SQL
  // parsing. The first run may insert the row; later ones take the conflict branch and update it.
  bench::RawStatement upsert(
      raw.get(), "INSERT INTO settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  int i = 0;
  for (auto _ : state) {
    upsert.bind(1, "notify.tonight_time").bind(2, (++i % 2) ? "20:30" : "21:05");
    benchmark::DoNotOptimize(upsert.step());
    upsert.reset();
  }
}
BENCHMARK(RawSetSetting);

const std::string cached_url = "https://duskreel.ferrow.app/api/trending";
// 20,000 bytes, so copying the body is a visible part of both cache reads.
const std::string cached_body(20000, 'x');  // about the size of a long answer

void CacheGet(benchmark::State& state) {
  InProcessApp app;
  app.db().cache_put(cached_url, cached_body, 1);
  for (auto _ : state) benchmark::DoNotOptimize(app.db().cache_get(cached_url));
}
BENCHMARK(CacheGet);

void RawCacheGet(benchmark::State& state) {
  InProcessApp app;
  app.db().cache_put(cached_url, cached_body, 1);
  bench::RawDb raw(file_of(app));
  bench::RawStatement query(raw.get(), "SELECT body, fetched_at FROM http_cache WHERE url=?1");
  for (auto _ : state) {
    query.bind(1, cached_url);
    if (query.step()) benchmark::DoNotOptimize(query.text(0));
    query.reset();
  }
}
BENCHMARK(RawCacheGet);

// Shared by the list command and its raw counterpart, so that both go over the same number of
// rows.
constexpr int many_series = 10000;

// The Following screen's list command over 10,000 followed series, answer written out.
void WatchlistListTenThousand(benchmark::State& state) {
  InProcessApp app;
  if (bench::follow_generated(app.db(), many_series, 100001, "https://127.0.0.1:9") != many_series) {
    state.SkipWithError("the series were not all followed");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = app.call("watchlist_list");
    // Checked in each iteration, so a failed or short answer ends the benchmark with an error
    // instead of passing for a fast one.
    if (!answer || answer->size() != many_series) {
      state.SkipWithError(answer ? "the list is short" : answer.error().c_str());
      break;
    }
    // Writing the text is inside the timed loop, so the result includes encoding as well as the
    // query.
    const auto text = answer->dump();
    // Overwritten rather than summed: the counter shows the size of the last answer, whatever the
    // number of iterations.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(WatchlistListTenThousand)->Unit(benchmark::kMillisecond);

// Every column of the same rows read and copied out, nothing encoded.
void RawWatchlistRead(benchmark::State& state) {
  InProcessApp app;
  // Takes the same arguments as WatchlistListTenThousand, to fill the table in the same way.
  bench::follow_generated(app.db(), many_series, 100001, "https://127.0.0.1:9");
  bench::RawDb raw(file_of(app));
  // `next_air_date IS NULL` is 0 for a dated row and 1 for an undated one, so undated series come
  // last; among equal dates the latest added comes first.
  bench::RawStatement query(raw.get(), "SELECT * FROM watchlist ORDER BY (next_air_date IS NULL), next_air_date ASC, added_at DESC");
  for (auto _ : state) {
    std::size_t cells = 0;
    while (query.step()) {
      for (int c = 0; c < query.columns(); ++c) {
        // Cells that are not text are all read as a double; SQLite converts integers and gives 0.0
        // for NULL, so no column needs a case of its own.
        if (query.type(c) == SQLITE_TEXT) benchmark::DoNotOptimize(query.text(c));
        else benchmark::DoNotOptimize(query.real(c));
        ++cells;
      }
    }
    // The inner loop has run the statement to its end; the reset lets the next iteration start
    // again from the first row.
    query.reset();
    benchmark::DoNotOptimize(cells);
  }
}
BENCHMARK(RawWatchlistRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
