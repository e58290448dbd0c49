// duskreel-service's /api/next-episodes for 600 followed series: the real program, configured for
// TMDB, against a loopback TMDB over HTTPS that takes 20 ms an answer, at the program's own TMDB
// budget (40 requests a second, bursts of 40). With a cold per-series cache (a fresh program, store
// and fake every round) the budget cannot bring 600 records inside the route's window, so the
// answer holds what arrived by then; with a warm one (the same program asked again once it has
// fetched the rest) nothing goes upstream. Each next to the same request for one series, in the same
// state of the cache: what the 599 others cost. Counters: `series`, the rows of the answer, and
// `upstream_requests`, the requests the fake saw while the program was asked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "service/program/config_file.hpp"
#include "tests/service/fake_upstream.hpp"
#include "tests/service/temp_folder.hpp"
#include "tests/support/support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using duskreel_test::FakeUpstream;
using nlohmann::json;

constexpr int kSeries = 600;
constexpr auto kUpstreamLatency = 20ms;
// How long after the first ask the warm measures wait for every record: the budget needs 14 s.
constexpr auto kAllFetchedGuard = 40s;

// ---- the fake TMDB ------------------------------------------------------------------------------

// A series record as /3/tv/{id}?append_to_response=watch/providers has it, about the size of a real
// one (its seasons and the offers of many regions make most of it); invented throughout. Every
// tenth series has ended.
json series_record(int id) {
  const int seasons = 1 + id % 8;
  const bool ended = id % 10 == 9;
  json season_list = json::array();
  for (int s = 1; s <= seasons; ++s)
    season_list.push_back({{"air_date", fmt::format("{}-0{}-14", 2010 + s, 1 + s % 9)},
                           {"episode_count", 6 + s % 5},
                           {"id", id * 100 + s},
                           {"name", fmt::format("Season {}", s)},
                           {"overview", fmt::format("Season {} of invented series {}: the crew returns to the "
                                                    "valley, and the old mill turns once more.", s, id)},
                           {"poster_path", fmt::format("/s{}-{}.jpg", id, s)},
                           {"season_number", s},
                           {"vote_average", 6.5 + s % 3}});
  const auto offer = [](int provider, const char* name, int priority) {
    return json{{"logo_path", fmt::format("/p{}.png", provider)},
                {"provider_id", provider},
                {"provider_name", name},
                {"display_priority", priority}};
  };
  json regions = json::object();
  for (const char* region : {"US", "GB", "DE", "FR", "CA", "AU", "NL", "SE", "ES", "IT", "BR", "JP"})
    regions[region] = {{"link", fmt::format("https://www.themoviedb.org/tv/{}/watch?locale={}", id, region)},
                       {"flatrate", json::array({offer(901, "Moorland TV", 1), offer(902, "Streamwell", 4)})},
                       {"buy", json::array({offer(803, "Corner Video", 2)})}};
  const auto episode = [id](int season, int number, const std::string& date) {
    return json{{"id", id * 1000 + season * 40 + number},
                {"name", fmt::format("Chapter {}", number)},
                {"air_date", date},
                {"episode_number", number},
                {"season_number", season},
                {"show_id", id},
                {"runtime", 44}};
  };
  return {{"id", id},
          {"name", fmt::format("Invented Series {}", id)},
          {"original_name", fmt::format("Invented Series {}", id)},
          {"first_air_date", "2011-01-14"},
          {"vote_average", 7.2},
          {"vote_count", 40 + id},
          {"poster_path", fmt::format("/tv{}.jpg", id)},
          {"episode_run_time", json::array({44})},
          {"genres", json::array({{{"id", 18}, {"name", "Drama"}}, {{"id", 9648}, {"name", "Mystery"}}})},
          {"networks", json::array({{{"id", 77}, {"name", "Valley Channel"}, {"origin_country", "GB"}}})},
          {"overview", "A valley town keeps its secrets in the ledger of the old mill, until the ledger goes missing."},
          {"number_of_seasons", seasons},
          {"number_of_episodes", seasons * 8},
          {"status", ended ? "Ended" : "Returning Series"},
          {"last_episode_to_air", episode(seasons, 4, "2031-03-26")},
          {"next_episode_to_air", ended ? json(nullptr) : episode(seasons, 5, "2031-04-02")},
          {"seasons", std::move(season_list)},
          {"watch/providers", {{"results", std::move(regions)}}}};
}

// The records' text, made once: the fake's answers cost it nothing beyond the latency.
const std::vector<std::string>& series_records() {
  static const std::vector<std::string> records = [] {
    std::vector<std::string> texts;
    for (int id = 1; id <= kSeries; ++id) texts.push_back(series_record(id).dump());
    return texts;
  }();
  return records;
}

// A loopback authority and the fake's certificate, made once for the whole run.
const fs::path& certificates() {
  static const duskreel_test::TempFolder folder;
  static const bool made = [] {
    const auto ran = test_support::run_program(STANDIN_MAKE_CERTS, {folder.path().string()}, {});
    if (ran.exit_code != 0) throw std::runtime_error("make-certs failed: " + ran.err);
    return true;
  }();
  (void)made;
  return folder.path();
}

// TMDB's series records, series 1 to 600, over HTTPS, each answer 20 ms after its request.
class FakeTmdb {
 public:
  FakeTmdb() : fake_(FakeUpstream::Tls{(certificates() / "server.pem").string(), (certificates() / "server.key").string()}) {
    const auto& records = series_records();
    fake_.server().set_keep_alive_max_count(100);  // a connection serves many requests, as TMDB's do
    fake_.get(R"(/3/tv/(\d{1,9}))", [&records](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(kUpstreamLatency);
      const int id = std::stoi(req.matches[1]);
      if (id < 1 || id > kSeries) {
        res.status = 404;
        res.set_content(R"({"success": false, "status_code": 34, "status_message": "No such series here."})",
                        "application/json");
        return;
      }
      res.set_content(records[id - 1], "application/json");
    });
  }

  std::string base() const { return fake_.base(); }
  // Requests that reached it, answered or not yet.
  int requests() const { return fake_.total(); }

 private:
  FakeUpstream fake_;
};

// ---- the program ------------------------------------------------------------------------------------

// A port nobody holds now: the program's first choice is left to the user's own service.
int free_port() {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  const bool bound = sock >= 0 && ::bind(sock, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                     ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  if (sock >= 0) ::close(sock);
  if (!bound) throw std::runtime_error("no free port on 127.0.0.1");
  return ntohs(address.sin_port);
}

// `duskreel-service serve` with folders of its own (a fresh store and authority) and a configuration
// for the TMDB catalogue at `tmdb`; stopped with SIGTERM.
class CatalogueService {
 public:
  explicit CatalogueService(const FakeTmdb& tmdb) {
    const auto token_file = home_ / "tmdb.token";
    duskreel_test::write_text(token_file, "bench-token-0001\n");
    ::chmod(token_file.c_str(), 0600);
    duskreel_service::ServiceConfig config;
    config.port = free_port();
    config.catalogue = duskreel_service::CatalogueChoice::tmdb;
    config.tmdb_token_file = token_file.string();
    config.tmdb_url = tmdb.base();
    config.upstream_ca_file = (certificates() / "ca.pem").string();
    if (auto saved = duskreel_service::save_config(home_ / "config" / "duskreel-service" / "service.conf", config); !saved)
      throw std::runtime_error("cannot write the configuration: " + saved.error());

    pid_ = test_support::spawn(test_support::bin("duskreel-service"), {"serve"},
                               {{"HOME", home_.path().string()},
                                {"XDG_CONFIG_HOME", (home_ / "config").string()},
                                {"XDG_DATA_HOME", (home_ / "data").string()}},
                               home_ / "out", home_ / "log");
    if (pid_ < 0) throw std::runtime_error("cannot start " + test_support::bin("duskreel-service"));
    static const std::regex ready(R"(ready https://127\.0\.0\.1:(\d+) (/\S+)\n)");
    std::smatch found;
    std::string out;
    bool ended = false;
    const bool started = test_support::eventually(
        [&] {
          out = test_support::read_all(home_ / "out");
          ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
          return ended || std::regex_match(out, found, ready);
        },
        30s);  // a guard against a hung start, not a speed check
    if (ended) pid_ = -1;
    if (!started || ended) {
      stop();
      throw std::runtime_error("no ready line from duskreel-service: " + test_support::read_all(home_ / "log"));
    }
    port_ = std::stoi(found[1]);
    ca_file_ = found[2];
  }
  ~CatalogueService() { stop(); }
  CatalogueService(const CatalogueService&) = delete;
  CatalogueService& operator=(const CatalogueService&) = delete;

  // A client that trusts the program's own authority, as the application does.
  std::unique_ptr<httplib::SSLClient> client() const {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
    c->set_ca_cert_path(ca_file_.c_str());
    c->enable_server_certificate_verification(true);
    c->set_keep_alive(true);
    c->set_read_timeout(30, 0);
    return c;
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  duskreel_test::TempFolder home_;
  int pid_ = -1;
  int port_ = 0;
  std::string ca_file_;
};

// A fresh fake TMDB and a fresh program over it. The program stops first: its fetches under way end
// before the fake does.
struct Round {
  FakeTmdb tmdb;
  CatalogueService service{tmdb};
  std::chrono::steady_clock::time_point first_asked{};
};

// A fresh round; none, with the reason as the benchmark's error, when it could not start.
std::unique_ptr<Round> start_round(benchmark::State& state) {
  try {
    return std::make_unique<Round>();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return nullptr;
  }
}

// The 600-series round the cold measure left, still fetching what missed its answer: the warm
// measures ask it again. Stopped before OpenSSL's own clean-up at exit.
std::unique_ptr<Round> left_by_cold;

// ---- asking ------------------------------------------------------------------------------------

std::string next_episodes_target(int count) {
  std::string ids;
  for (int id = 1; id <= count; ++id) ids += fmt::format("{}tv:{}", id > 1 ? "," : "", id);
  return "/api/next-episodes?ids=" + ids;
}

// The rows of one answer; an error text when there was no answer with rows.
struct Answered {
  std::optional<std::size_t> rows;
  std::string error;
};

Answered rows_of(const httplib::Result& answer) {
  if (!answer) return {std::nullopt, "no answer: " + httplib::to_string(answer.error())};
  if (answer->status != 200) return {std::nullopt, fmt::format("status {}: {}", answer->status, answer->body.substr(0, 200))};
  const auto body = json::parse(answer->body, nullptr, false);
  if (!body.is_object() || !body.contains("results") || !body["results"].is_array())
    return {std::nullopt, "an answer without results: " + answer->body.substr(0, 200)};
  return {body["results"].size(), {}};
}

// Adds the answer's rows to the count; false (the benchmark skipped with the reason) when it has none.
bool add_rows(benchmark::State& state, const httplib::Result& answer, double& rows) {
  const auto answered = rows_of(answer);
  if (!answered.rows) {
    state.SkipWithError(answered.error.c_str());
    return false;
  }
  rows += static_cast<double>(*answered.rows);
  return true;
}

void report(benchmark::State& state, double rows, double upstream_requests) {
  state.counters["series"] = benchmark::Counter(rows, benchmark::Counter::kAvgIterations);
  state.counters["upstream_requests"] = benchmark::Counter(upstream_requests, benchmark::Counter::kAvgIterations);
}

// ---- the measures ---------------------------------------------------------------------------------

// The first request a fresh program gets: a new connection to it, every record fetched upstream
// within the budget until the route's window closes. Only the request is timed.
void NextEpisodesColdCache(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto target = next_episodes_target(count);
  std::unique_ptr<Round> round;
  double rows = 0, upstream = 0;
  for (auto _ : state) {
    state.PauseTiming();
    round.reset();
    round = start_round(state);
    if (!round) break;
    auto client = round->service.client();
    round->first_asked = std::chrono::steady_clock::now();
    state.ResumeTiming();
    const auto answer = client->Get(target);
    state.PauseTiming();
    upstream += round->tmdb.requests();
    if (!add_rows(state, answer, rows)) break;
    state.ResumeTiming();
  }
  report(state, rows, upstream);
  if (count == kSeries && round) left_by_cold = std::move(round);
}
// One series first: the 600-series round goes on fetching after its answer.
BENCHMARK(NextEpisodesColdCache)->Arg(1)->Arg(kSeries)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The round the cold measure left (or a fresh one, asked once) once it has fetched every record: the
// same request again answers all 600. An error text when it does not.
std::string warm_up(benchmark::State& state, const std::string& target) {
  if (!left_by_cold) {
    left_by_cold = start_round(state);
    if (!left_by_cold) return "no round to warm";
    left_by_cold->first_asked = std::chrono::steady_clock::now();
    (void)left_by_cold->service.client()->Get(target);
  }
  // At 40 a second after a burst of 40 the budget brings 600 records in 14 s from the first ask.
  const auto& tmdb = left_by_cold->tmdb;
  const auto guard = left_by_cold->first_asked + kAllFetchedGuard - std::chrono::steady_clock::now();
  const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(guard), 0ms);
  if (!test_support::eventually([&] { return tmdb.requests() >= kSeries; }, left, 50ms))
    return fmt::format("the program had asked TMDB for {} of {} series {} s after the first ask", tmdb.requests(),
                       kSeries, kAllFetchedGuard.count());
  const auto answered = rows_of(left_by_cold->service.client()->Get(target));
  if (!answered.rows) return answered.error;
  if (answered.rows != static_cast<std::size_t>(kSeries))
    return fmt::format("once every record was fetched the answer held {} of {} series", *answered.rows, kSeries);
  return {};
}

// The same program asked again: every record from its memory, nothing upstream, over a connection
// already made.
void NextEpisodesWarmCache(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  if (const auto failed = warm_up(state, next_episodes_target(kSeries)); !failed.empty()) {
    if (!state.error_occurred()) state.SkipWithError(failed.c_str());
    return;
  }
  const auto target = next_episodes_target(count);
  auto client = left_by_cold->service.client();
  (void)client->Get(target);
  const int before = left_by_cold->tmdb.requests();
  double rows = 0;
  for (auto _ : state) {
    const auto answer = client->Get(target);
    state.PauseTiming();
    if (!add_rows(state, answer, rows)) break;
    state.ResumeTiming();
  }
  report(state, rows, left_by_cold->tmdb.requests() - before);
}
BENCHMARK(NextEpisodesWarmCache)->Arg(kSeries)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  left_by_cold.reset();
  benchmark::Shutdown();
  return 0;
}
