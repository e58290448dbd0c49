// The desktop program next to a bare WebKitGTK window, measured the same way in one run:
//   first content  exec until the page says its first content frame has been drawn (the program's
//                  "[js] first content painted", the bare page's "booted" with as many elements), on
//                  a first start (the introduction drawn over the shell) and on a returning user's;
//   memory         proportional and resident set size (PSS, RSS) of the whole process tree 6 s
//                  after exec;
//   following      exec with a link to the Following screen until it has drawn its first rows,
//                  10,000 followed series against an empty list;
//   round trip     a page calling a small command over and over, in the real window and in a bare
//                  web view answering through the same kind of scheme handler.
// Every start gets fresh HOME and XDG_* folders (a seeded database where the measure needs one).
// Rounds interleave the programs in a rotating order; the first round warms the caches and is not
// counted. Each sample goes to --json as one line. Needs a display and a session bus, and the
// service in FERROW_SERVICE_BASE / FERROW_CA_FILE (bench/desktop-bench provides all three).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Subject {
  std::string name;
  std::vector<std::string> argv;
  std::string ready_text;         // the line that ends the timing
  std::optional<fs::path> seed;   // a database copied into the fresh data folder
  bool memory = false;            // read the memory 6 s after exec
};

struct Memory {
  double pss_mb = 0;
  double rss_mb = 0;
};

struct Sample {
  std::optional<double> ready_ms;
  std::optional<Memory> memory;
  std::string ready_line;  // the whole line that held the ready text
  std::string error;
};

std::vector<int> children_of(int parent) {
  std::vector<int> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // pid (comm) state ppid ...; comm may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

// One process's figures from smaps_rollup, in kB: "Pss:" or "Rss:".
double rollup_kb(int pid, std::string_view field) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stod(line.substr(field.size()));
  }
  return 0;
}

// PSS shares each page among the processes that map it, so it moves with whatever else runs (other
// WebKit programs on a shared machine lower it); RSS counts every page a process maps, shared or not.
Memory tree_memory(int root) {
  Memory total;
  std::vector<int> pending{root};
  while (!pending.empty()) {
    const int pid = pending.back();
    pending.pop_back();
    total.pss_mb += rollup_kb(pid, "Pss:") / 1024.0;
    total.rss_mb += rollup_kb(pid, "Rss:") / 1024.0;
    for (int child : children_of(pid)) pending.push_back(child);
  }
  return total;
}

// A fresh home: HOME and every XDG folder inside it, the database seeded when asked.
std::optional<std::string> prepare_home(const fs::path& home, const std::optional<fs::path>& seed) {
  std::error_code error;
  for (const char* dir : {"data", "config", "cache", "state", "runtime"}) fs::create_directories(home / dir, error);
  ::chmod((home / "runtime").c_str(), 0700);
  if (seed) {
    const auto data = home / "data" / "com.ferrow.duskreel";
    fs::create_directories(data, error);
    if (!fs::copy_file(*seed, data / "ferrow.sqlite", error)) return "cannot seed the database: " + error.message();
  }
  return std::nullopt;
}

std::vector<std::string> environment(const fs::path& home) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["HOME"] = home.string();
  env["XDG_DATA_HOME"] = (home / "data").string();
  env["XDG_CONFIG_HOME"] = (home / "config").string();
  env["XDG_CACHE_HOME"] = (home / "cache").string();
  env["XDG_STATE_HOME"] = (home / "state").string();
  env["XDG_RUNTIME_DIR"] = (home / "runtime").string();
  env["FERROW_LOG"] = "info";
  std::vector<std::string> out;
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// The line of `seen` that holds `text`.
std::string line_with(const std::string& seen, std::size_t at) {
  const auto begin = seen.rfind('\n', at);
  const auto end = seen.find('\n', at);
  return seen.substr(begin == std::string::npos ? 0 : begin + 1, end == std::string::npos ? std::string::npos : end - begin - 1);
}

void stop(pid_t pid, int err_fd) {
  kill(pid, SIGTERM);
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    char buffer[4096];
    while (read(err_fd, buffer, sizeof buffer) > 0 && Clock::now() < deadline) {
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
}

Sample failed(std::string error) {
  Sample sample;
  sample.error = std::move(error);
  return sample;
}

Sample measure(const Subject& subject, milliseconds memory_at, milliseconds give_up_after) {
  Sample sample;
  char home_template[] = "/tmp/desktop-bench-XXXXXX";
  if (!mkdtemp(home_template)) return failed("cannot make a home folder");
  const fs::path home = home_template;
  if (auto problem = prepare_home(home, subject.seed)) {
    fs::remove_all(home);
    return failed(*problem);
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return failed("no pipe");
  // Non-blocking, so that draining it at the end never waits for a program that keeps it open.
  fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);

  auto env_text = environment(home);
  auto envp = pointers(env_text);
  auto argv_text = subject.argv;
  auto argv = pointers(argv_text);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);

  const auto started = Clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    fs::remove_all(home);
    return failed(fmt::format("cannot start {}", subject.argv[0]));
  }

  // Reads standard error until the ready line, and keeps draining it until the memory is read.
  std::string seen;
  const auto give_up = started + give_up_after;
  const auto memory_time = started + memory_at;
  bool ended = false;
  for (;;) {
    const auto now = Clock::now();
    if (subject.memory && !sample.memory && now >= memory_time) sample.memory = tree_memory(pid);
    const bool memory_done = !subject.memory || sample.memory;
    if ((sample.ready_ms && memory_done) || now >= give_up || ended) break;
    pollfd fd{pipe_fds[0], POLLIN, 0};
    if (poll(&fd, 1, 10) <= 0) continue;
    char buffer[4096];
    const auto n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n == 0) ended = true;
    if (n <= 0 || sample.ready_ms) continue;
    seen.append(buffer, static_cast<std::size_t>(n));
    const auto at = seen.find(subject.ready_text);
    // The whole line, so that a caller can read figures written on it.
    if (at != std::string::npos && seen.find('\n', at) != std::string::npos) {
      sample.ready_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      sample.ready_line = line_with(seen, at);
    }
  }
  if (!sample.ready_ms) {
    const auto tail = seen.size() > 2000 ? seen.substr(seen.size() - 2000) : seen;
    sample.error = fmt::format("{} never printed \"{}\" ({}):\n{}", subject.name, subject.ready_text,
                               ended ? "it ended" : "gave up", tail);
  }
  stop(pid, pipe_fds[0]);
  close(pipe_fds[0]);
  std::error_code error;
  fs::remove_all(home, error);
  return sample;
}

// A round-trip line: "roundtrip ... mean 0.912 ms ..."; the mean time of one call.
std::optional<double> call_ms(const std::string& line) {
  static const std::regex mean(R"(mean ([0-9.]+) ms)");
  std::smatch match;
  if (!std::regex_search(line, match, mean)) return std::nullopt;
  return std::stod(match[1].str());
}

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", c);
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string figure(std::optional<double> value) { return value ? fmt::format("{:.3f}", *value) : "null"; }

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli("the desktop program next to a bare WebKitGTK window: first content, memory, Following, round trip");
  std::string app_program, bare_program, roundtrip_program, json_path;
  std::string full_seed, empty_seed;
  int rounds = 5;
  int elements = 400;
  int memory_at_ms = 6000;
  int give_up_s = 90;
  cli.add_option("--app", app_program, "the desktop program")->required();
  cli.add_option("--bare", bare_program, "the bare WebKitGTK window")->required();
  cli.add_option("--roundtrip-app", roundtrip_program, "the desktop program showing the round-trip page");
  cli.add_option("--elements", elements, "elements of the bare page: as many as the program's first content");
  cli.add_option("--full-seed", full_seed, "a database following many series (the Following measure)");
  cli.add_option("--empty-seed", empty_seed, "a database following nothing (the Following measure's baseline)");
  cli.add_option("--rounds", rounds, "measured rounds (after one warm-up round)");
  cli.add_option("--memory-at-ms", memory_at_ms, "when the memory is read, after exec");
  cli.add_option("--give-up-s", give_up_s, "longest wait for a ready line");
  cli.add_option("--json", json_path, "write every sample here, one JSON object a line");
  CLI11_PARSE(cli, argc, argv);

  const std::string painted = "[js] first content painted";
  std::vector<Subject> subjects = {
      {"app", {app_program}, painted, std::nullopt, true},
      {"bare", {bare_program, "--software", "--elements", std::to_string(elements)}, "booted\n", std::nullopt, true},
  };
  if (!full_seed.empty() && !empty_seed.empty()) {
    // A first start shows the introduction over the shell; a returning user sees the shell itself.
    subjects.push_back({"app-returning", {app_program}, painted, empty_seed, false});
    subjects.push_back({"following-full", {app_program, "ferrow-duskreel://watchlist"}, painted, full_seed, false});
    subjects.push_back({"following-empty", {app_program, "ferrow-duskreel://watchlist"}, painted, empty_seed, false});
  }
  if (!roundtrip_program.empty()) {
    subjects.push_back({"roundtrip-app", {roundtrip_program}, "[js] roundtrip", std::nullopt, false});
    subjects.push_back({"roundtrip-bare", {bare_program, "--software", "--roundtrip"}, "[js] roundtrip", std::nullopt, false});
  }

  std::ofstream json;
  if (!json_path.empty()) json.open(json_path);
  std::map<std::string, int> failures;
  for (int round = 0; round <= rounds; ++round) {
    // A rotating order, so that no program always runs right after the same other one.
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      const auto& subject = subjects[(round + i) % subjects.size()];
      auto sample = measure(subject, milliseconds(memory_at_ms), std::chrono::seconds(give_up_s));
      const auto call = call_ms(sample.ready_line);
      if (!sample.error.empty()) {
        std::fprintf(stderr, "round %d %s: %s\n", round, subject.name.c_str(), sample.error.c_str());
        ++failures[subject.name];
      }
      if (round == 0) continue;
      const auto pss = sample.memory ? std::optional(sample.memory->pss_mb) : std::nullopt;
      const auto rss = sample.memory ? std::optional(sample.memory->rss_mb) : std::nullopt;
      std::printf("round %d %-16s ready %9s ms  pss %8s MB  rss %8s MB%s\n", round, subject.name.c_str(),
                  sample.ready_ms ? fmt::format("{:.1f}", *sample.ready_ms).c_str() : "-",
                  pss ? fmt::format("{:.1f}", *pss).c_str() : "-", rss ? fmt::format("{:.1f}", *rss).c_str() : "-",
                  call ? fmt::format("  call {:.3f} ms", *call).c_str() : "");
      std::fflush(stdout);
      if (json.is_open()) {
        json << fmt::format(R"({{"round":{},"subject":{},"readyMs":{},"pssMb":{},"rssMb":{},"callMs":{},"error":{}}})",
                            round, json_text(subject.name), figure(sample.ready_ms), figure(pss), figure(rss), figure(call),
                            sample.error.empty() ? "null" : json_text(sample.error))
             << "\n";
        json.flush();
      }
    }
  }
  // A failed start is a result too (a failure row in the report); only the yardstick must work.
  return failures.count("bare") || failures.count("roundtrip-bare") ? 1 : 0;
}
