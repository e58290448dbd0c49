// The service client against the stand-in service on loopback.
#include <benchmark/benchmark.h>

#include <cstdlib>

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

// api_get answered from a fresh stored copy: decode, cache_get, parse, encode.
void ApiGetFromAFreshCache(benchmark::State& state) {
  test_support::InProcessApp app(server().base());
  const nlohmann::json args = {{"path", "/api/trending"}, {"maxAgeSec", 21600}};
  if (!app.call("api_get", args)) state.SkipWithError("the first fetch failed");
  for (auto _ : state) {
    auto answer = app.call("api_get", args);
    benchmark::DoNotOptimize(answer->dump());
  }
}
BENCHMARK(ApiGetFromAFreshCache);

// A live fetch over the client's pooled connection.
void LiveFetchReusedConnection(benchmark::State& state) {
  test_support::InProcessApp app(server().base());
  auto& http = *app.core().http;
  for (auto _ : state) {
    auto result = http.fetch_cached(app.db(), "/api/title/movie/101", 0s);
    if (!result) state.SkipWithError(result.error().c_str());
  }
}
BENCHMARK(LiveFetchReusedConnection)->UseRealTime();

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

}  // namespace

BENCHMARK_MAIN();
