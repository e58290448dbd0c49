// The service client against the stand-in service on loopback, each next to its floor: the stored
// row read straight from the same file, the same request through a plain HTTPS client.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <future>
#include <memory>

#include "bench/raw_sqlite.hpp"
#include "core/net/endpoint.hpp"
#include "core/bridge/command_table.hpp"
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

// The answer's text as the bridge writes it for the page: an answer encoded once goes as it is.
std::string answer_text(const nlohmann::ordered_json& answer) {
  if (ferrow_core::is_encoded_answer(answer)) return std::string(ferrow_core::encoded_answer_text(answer));
  return answer.dump();
}

// api_get answered from a fresh stored copy the way a page's call takes it: the body parsed, the
// command run (cache_get and the answer), the answer's text written. Only the hop to the main loop
// that an async command's answer makes is left out.
void ApiGetFromAFreshCache(benchmark::State& state) {
  test_support::InProcessApp app(server().base());
  if (!app.call("api_get", trending_args)) state.SkipWithError("the first fetch failed");
  const auto table = duskreel_lib::command_table();
  const auto* command = table.find("api_get");
  const std::string body = trending_args.dump();
  for (auto _ : state) {
    const auto args = nlohmann::json::parse(body);  // the call keeps a reference to it
    // An answer may come later, from another thread, as the bridge allows.
    auto later = std::make_shared<std::promise<ferrow_core::Answer>>();
    auto future = later->get_future();
    const ferrow_core::Call call(app.app(), command->name, args, "main",
                                 [later](ferrow_core::Answer answer) { later->set_value(std::move(answer)); });
    auto answer = command->run(call);
    if (call.deferred()) answer = future.get();
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(answer_text(*answer));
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
    auto http = ferrow_core::Http::create(server().base(), "0.2.3", &app.app(),
                                          {.extra_ca_pem = ferrow_core::find_service({}, "").ca_pem});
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
