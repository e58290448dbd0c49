// Start-up time and memory of the desktop program next to a bare WebKitGTK window, measured the
// same way in one run: time from exec to the page's first sign of life on standard error, then the
// proportional set size (PSS) of the whole process tree (the program and its web processes) after
// it has settled. Rounds alternate between the two programs; the first round warms the caches and
// is not counted. Needs a display and a session bus (bench/desktop-bench provides both).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Subject {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::string ready_text;  // the line that says the page's script runs
};

struct Sample {
  double start_ms = 0;
  double pss_mb = 0;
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

double pss_kb(int pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Pss:")) return std::stod(line.substr(4));
  }
  return 0;
}

double tree_pss_mb(int root) {
  double total = 0;
  std::vector<int> pending{root};
  while (!pending.empty()) {
    const int pid = pending.back();
    pending.pop_back();
    total += pss_kb(pid);
    for (int child : children_of(pid)) pending.push_back(child);
  }
  return total / 1024.0;
}

std::vector<std::string> environment(const fs::path& home) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["XDG_DATA_HOME"] = (home / "data").string();
  env["XDG_CONFIG_HOME"] = (home / "config").string();
  env["XDG_CACHE_HOME"] = (home / "cache").string();
  env["FERROW_SERVICE_BASE"] = "https://127.0.0.1:9";
  env["FERROW_LOG"] = "info";
  std::vector<std::string> out;
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

std::optional<Sample> measure(const Subject& subject, std::chrono::milliseconds settle) {
  char home_template[] = "/tmp/desktop-bench-XXXXXX";
  if (!mkdtemp(home_template)) return std::nullopt;
  const fs::path home = home_template;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;

  auto env_text = environment(home);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{subject.program};
  argv_text.insert(argv_text.end(), subject.args.begin(), subject.args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string& program = subject.program;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);

  const auto started = Clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }

  // Reads standard error until the ready line, then keeps draining it while the program settles.
  std::string seen;
  std::optional<Clock::time_point> ready;
  const auto give_up = started + std::chrono::seconds(60);
  std::optional<Clock::time_point> settled;
  for (;;) {
    const auto now = Clock::now();
    if (settled && now >= *settled) break;
    if (!ready && now >= give_up) break;
    pollfd fd{pipe_fds[0], POLLIN, 0};
    if (poll(&fd, 1, 20) > 0) {
      char buffer[4096];
      const auto n = read(pipe_fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      if (!ready) {
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find(subject.ready_text) != std::string::npos) {
          ready = Clock::now();
          settled = *ready + settle;
        }
      }
    }
  }
  std::optional<Sample> sample;
  if (ready) {
    sample = Sample{std::chrono::duration<double, std::milli>(*ready - started).count(), tree_pss_mb(pid)};
  } else {
    std::fprintf(stderr, "%s never printed \"%s\":\n%s\n", subject.name.c_str(), subject.ready_text.c_str(),
                 seen.c_str());
  }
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
    while (read(pipe_fds[0], buffer, sizeof buffer) > 0 && Clock::now() < deadline) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(pipe_fds[0]);
  std::error_code error;
  fs::remove_all(home, error);
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli("desktop start-up and memory next to a bare WebKitGTK window");
  std::string app_program;
  std::string bare_program;
  int rounds = 5;
  int settle_ms = 3000;
  cli.add_option("--app", app_program, "the desktop program")->required();
  cli.add_option("--bare", bare_program, "the bare WebKitGTK window")->required();
  cli.add_option("--rounds", rounds, "measured rounds (after one warm-up round)");
  cli.add_option("--settle-ms", settle_ms, "wait after the ready line before reading the memory");
  CLI11_PARSE(cli, argc, argv);

  // The bare window twice: as WebKitGTK draws by default (GL compositing) and without GL
  // compositing, the way the desktop program draws.
  const std::vector<Subject> subjects = {{"duskreel", app_program, {}, "[js] frontend booted /index.html"},
                                         {"bare", bare_program, {}, "booted\n"},
                                         {"bare-sw", bare_program, {"--software"}, "booted\n"}};
  std::map<std::string, std::vector<Sample>> samples;
  for (int round = 0; round <= rounds; ++round) {
    // A rotating order, so that no program always runs right after the same other one.
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      const auto& subject = subjects[(round + i) % subjects.size()];
      auto sample = measure(subject, std::chrono::milliseconds(settle_ms));
      if (!sample) return 1;
      if (round == 0) continue;
      std::printf("round %d %-8s start %7.1f ms  pss %6.1f MB\n", round, subject.name.c_str(), sample->start_ms,
                  sample->pss_mb);
      std::fflush(stdout);
      samples[subject.name].push_back(*sample);
    }
  }
  auto medians = [&](const std::string& name) {
    std::vector<double> start, pss;
    for (const auto& s : samples[name]) {
      start.push_back(s.start_ms);
      pss.push_back(s.pss_mb);
    }
    return std::pair{median(start), median(pss)};
  };
  const auto [app_start, app_pss] = medians("duskreel");
  std::printf("\nmedian of %d rounds: duskreel start %.1f ms, pss %.1f MB\n", rounds, app_start, app_pss);
  for (const std::string name : {"bare", "bare-sw"}) {
    const auto [start, pss] = medians(name);
    std::printf("  vs %-8s start %7.1f ms  ratio %.2f (target <= 1.20)   pss %6.1f MB  difference %+.1f MB (target <= 25)\n",
                name.c_str(), start, app_start / start, pss, app_pss - pss);
  }
  return 0;
}
