// The headless program's command bridge: a small command over a kept-alive loopback connection, as
// a page calls it, next to its floor: a bare HTTP server in this process answering the same bytes
// on the same kind of connection.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <thread>

#include <httplib.h>

#include "tests/support/support.hpp"

extern char** environ;

namespace {

// duskreel-headless in a home of its own, until the benchmark ends.
class HeadlessProgram {
 public:
  // Starts the program and waits for its first line of output, from which the port and the token
  // are taken. A step that fails leaves port_ at 0, which the caller must check before connecting.
  HeadlessProgram() {
    const std::string data = "XDG_DATA_HOME=" + (home_ / "data").string();
    const std::string config = "XDG_CONFIG_HOME=" + (home_ / "config").string();
    std::vector<std::string> env_text{data, config, "FERROW_SERVICE_BASE=https://127.0.0.1:9", "FERROW_LOG=warn"};
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      // The caller's own XDG_ and FERROW_ variables are dropped, so the child sees only the four
      // set above and its folders stay inside home_.
      if (!entry.starts_with("XDG_") && !entry.starts_with("FERROW_")) env_text.push_back(entry);
    }
    std::vector<char*> env;
    // The pointers lead into env_text's strings, so they are taken only once that vector has
    // stopped growing; a later push_back could move the strings and leave them dangling.
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string program = FERROW_BIN_DIR "/duskreel-headless", port = "--port", zero = "0";
    char* argv[] = {program.data(), port.data(), zero.data(), nullptr};
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The child holds its own copy of the write end. With this one still open, fgets would wait
    // forever on a child that exited without printing a line.
    close(fds[1]);
    // "ready http://127.0.0.1:<port>/?t=<token>"
    FILE* out = fdopen(fds[0], "r");
    char line[512] = {};
    const bool read = out && std::fgets(line, sizeof line, out);
    if (out) std::fclose(out);
    static const std::regex ready(R"(^ready http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]+))");
    std::cmatch match;
    // Both values are set together or not at all.
    if (read && std::regex_search(line, match, ready)) {
      port_ = std::stoi(match[1].str());
      token_ = match[2].str();
    }
  }
  ~HeadlessProgram() {
    // The guard matters because kill with -1 would signal every process the user may signal.
    // Waiting for the exit also keeps home_ in place until the program is gone, as members are
    // destroyed after this body.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  test_support::TempDir home_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

void HeadlessBridgeSmallCommand(benchmark::State& state) {
  HeadlessProgram program;
  if (!program.port()) {
    state.SkipWithError("duskreel-headless did not start");
    return;
  }
  httplib::Client client("127.0.0.1", program.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // as browsers do
  const httplib::Headers headers{{"X-Ferrow-Token", program.token()}, {"X-Ferrow-Label", "main"}};
  for (auto _ : state) {
    auto answer = client.Post("/ipc/product_info", headers, "{}", "application/json");
    if (!answer || answer->status != 200) {
      state.SkipWithError("the command failed");
      return;
    }
    benchmark::DoNotOptimize(answer->body);
  }
}
// The command runs in another process, so this thread's CPU time would miss most of it; wall time
// covers the whole round trip.
BENCHMARK(HeadlessBridgeSmallCommand)->UseRealTime();

void LoopbackHttpFloor(benchmark::State& state) {
  httplib::Server server;
  server.set_tcp_nodelay(true);
  const std::string info =
      R"({"id":"duskreel","brand":"Duskreel","base":"https://duskreel.ferrow.app","color":"#5B4BE8","emoji":"🎬",)"
      R"("tagline":"Find tonight’s watch in seconds.","scheme":"ferrow-duskreel","packaged":false,"version":"0.2.3"})";
  // The handler holds info by reference from the serving thread, which is joined before info goes
  // out of scope.
  server.Post("/ipc/product_info", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(info, "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  // listen_after_bind blocks until the server stops, so it needs a thread of its own.
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    // The inner scope closes the kept-alive connection before the server is stopped.
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    for (auto _ : state) {
      auto answer = client.Post("/ipc/product_info", "{}", "application/json");
      if (!answer || answer->status != 200) {
        state.SkipWithError("the request failed");
        // Leaves the loop rather than the function: returning here would destroy a thread still
        // joinable, which ends the process.
        break;
      }
      benchmark::DoNotOptimize(answer->body);
    }
  }
  server.stop();
  serving.join();
}
BENCHMARK(LoopbackHttpFloor)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
