// The service client against the stand-in service on loopback, each next to its floor: the stored
// row read straight from the same file, the same request through a plain HTTPS client.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/raw_sqlite.hpp"
#include "tests/standin/standin_process.hpp"
#include "tests/support/in_process.hpp"

namespace {

using namespace std::chrono_literals;

standin_test::StandinProcess& server() {
  static standin_test::StandinProcess process;
  static bool trusted = (setenv("FERROW_CA_FILE", process.ca_file().c_str(), 1), true);
  (void)trusted;
  return process;
}

const nlohmann::json trending_args = {{"path", "/api/trending"}, {"maxAgeSec", 21600}};

// api_get answered from a fresh stored copy: decode, cache_get, answer.
void ApiGetFromAFreshCache(benchmark::State& state) {
  test_support::InProcessApp app(server().base());
  if (!app.call("api_get", trending_args)) state.SkipWithError("the first fetch failed");
  for (auto _ : state) {
    auto answer = app.call("api_get", trending_args);
    benchmark::DoNotOptimize(answer->dump());
  }
}
BENCHMARK(ApiGetFromAFreshCache);

// The same stored row read from the same file with the SQLite C API.
void RawReadOfTheCachedRow(benchmark::State& state) {
  test_support::InProcessApp app(server().base());
  if (!app.call("api_get", trending_args)) state.SkipWithError("the first fetch failed");
  bench::RawDb raw(app.dir() / "ferrow.sqlite");
  bench::RawStatement query(raw.get(), "SELECT body, fetched_at FROM http_cache WHERE url LIKE '%/api/trending'");
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (query.step()) {
      const auto body = query.text(0);
      bytes = body.size();
      benchmark::DoNotOptimize(body);
    }
    query.reset();
  }
  state.counters["row_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(RawReadOfTheCachedRow);

// A live fetch over the client's pooled connection.
void LiveFetchReusedConnection(benchmark::State& state) {
  test_support::InProcessApp app(server().base());
  auto& http = *app.core().http;
  (void)http.fetch_cached(app.db(), "/api/title/movie/101", 0s);  // the connection, made before the timing
  for (auto _ : state) {
    auto result = http.fetch_cached(app.db(), "/api/title/movie/101", 0s);
    if (!result) state.SkipWithError(result.error().c_str());
  }
}
BENCHMARK(LiveFetchReusedConnection)->UseRealTime();

// The same request through a plain HTTPS client on one kept-alive connection.
void RawGetReusedConnection(benchmark::State& state) {
  auto client = server().client();
  client->set_keep_alive(true);
  (void)client->Get("/api/title/movie/101");
  for (auto _ : state) {
    auto answer = client->Get("/api/title/movie/101");
    if (!answer || answer->status != 200) state.SkipWithError("the request failed");
  }
}
BENCHMARK(RawGetReusedConnection)->UseRealTime();

// The same fetch from a client that has no connection yet: a TLS handshake every time.
void LiveFetchNewConnection(benchmark::State& state) {
  test_support::InProcessApp app(server().base());
  for (auto _ : state) {
    auto http = ferrow_core::Http::create(server().base(), "0.2.3", &app.app());
    auto result = (*http)->fetch_cached(app.db(), "/api/title/movie/101", 0s);
    if (!result) state.SkipWithError(result.error().c_str());
  }
}
BENCHMARK(LiveFetchNewConnection)->UseRealTime();

void RawGetNewConnection(benchmark::State& state) {
  for (auto _ : state) {
    auto client = server().client();
    auto answer = client->Get("/api/title/movie/101");
    if (!answer || answer->status != 200) state.SkipWithError("the request failed");
  }
}
BENCHMARK(RawGetNewConnection)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
