/*
 * Runs programs as child processes for the tests and collects what they leave behind. A child
 * writes to files rather than pipes, so nothing has to be drained while it runs, and polling
 * decides when it has ended or, for the headless app, when its address has appeared in the output
 * file. An ended child can be waited for only once, so the code that reaps it keeps the exit code,
 * and HeadlessApp then sets its pid to -1. That is why stop() can be called by a test and again by
 * the destructor without signalling a process that is gone.
 */
#include "tests/support/support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <httplib.h>

extern char** environ;

namespace test_support {
namespace {

// The process's exit code (128 + signal when a signal ended it), or -1 when it did not end in time.
int wait_for(int pid, std::chrono::milliseconds timeout) {
  int code = -1;
  eventually(
      [&] {
        int status = 0;
        // WNOHANG gives 0 while the child still runs and -1 on an error; both count as not ended.
        // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout);
  return code;
}

}  // namespace

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
                std::chrono::milliseconds step) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // The condition is asked before the clock is read, so it is tried at least once even with a
    // deadline of zero, and once more after the last sleep.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(step);
  }
}

std::string read_all(const std::filesystem::path& path) {
  // A file that cannot be opened reads as empty text, just as an empty file does.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    const auto eq = entry.find('=');
    // Only the first "=" splits, so "A=b=c" becomes the name "A" with the value "b=c".
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : extra) {
    if (value.empty()) env.erase(key);  // an empty value removes the variable
    else env[key] = value;
  }
  std::vector<std::string> out;
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

// Starts a program with stdout and stderr sent to files.
int spawn(const std::string& program, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const std::filesystem::path& out, const std::filesystem::path& err) {
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of argv_text, so that vector has to be complete before they
  // are taken; growing it later could move the text. The same holds for env_text below.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_text = environment_with(env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so the program has to be given as a path.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

TempDir::TempDir() {
  std::random_device device;
  path_ = std::filesystem::temp_directory_path() / ("duskreel-test-" + std::to_string(device()) + std::to_string(device()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The form with an error code reports a failed removal there instead of throwing, which in a
  // destructor would end the test program.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

std::string bin(const std::string& name) { return std::string(FERROW_BIN_DIR) + "/" + name; }

ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, std::chrono::milliseconds timeout) {
  TempDir io;
  const int pid = spawn(program, args, env, io / "out", io / "err");
  ProcessResult result;
  if (pid < 0) return result;
  result.exit_code = wait_for(pid, timeout);
  if (result.exit_code == -1) {
    kill(pid, SIGKILL);
    // The killed child is waited for so that it does not stay a zombie. The exit code stays -1,
    // which tells the caller of the timeout, and what was written until then is still read.
    wait_for(pid, std::chrono::seconds(5));
  }
  result.out = read_all(io / "out");
  result.err = read_all(io / "err");
  return result;
}

HeadlessApp::HeadlessApp(Options options) {
  if (options.home) home_ = *options.home;
  else home_ = own_home_.emplace().path();
  std::filesystem::create_directories(home_);
  err_file_ = home_ / "stderr.log";
  const auto out_file = home_ / "stdout.log";
  auto env = options.env;
  // emplace leaves a variable that is there already, so the caller's own settings win over these.
  env.emplace("XDG_DATA_HOME", (home_ / "data").string());
  env.emplace("XDG_CONFIG_HOME", (home_ / "config").string());
  env.emplace("FERROW_LOG_STYLE", "never");
  pid_ = spawn(bin("duskreel-headless"), options.args, env, out_file, err_file_);
  if (pid_ < 0) return;
  // Ready once it prints its address; or ended early.
  eventually(
      [&] {
        const auto out = read_all(out_file);
        const auto at = out.find("ready http://127.0.0.1:");
        if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
          const auto line = out.substr(at, out.find('\n', at) - at);
          port_ = std::stoi(line.substr(std::string("ready http://127.0.0.1:").size()));
          token_ = line.substr(line.find("?t=") + 3);
          return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        early_exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // The child has been reaped by the call above, so the pid is dropped and stop() answers
        // with early_exit_ instead.
        pid_ = -1;
        return true;
      },
      std::chrono::seconds(20));
}

HeadlessApp::~HeadlessApp() { stop(); }

Answer HeadlessApp::invoke(const std::string& command, const nlohmann::json& args,
                           const std::optional<std::string>& token) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(30, 0);
  // A token given by the caller replaces the program's own, so a test can call with a wrong one.
  httplib::Headers headers{{"X-Ferrow-Token", token.value_or(token_)}};
  auto response = client.Post(("/ipc/" + command).c_str(), headers, args.dump(), "application/json");
  if (!response) return {};
  return {response->status, nlohmann::json::parse(response->body, nullptr, false)};
}

HeadlessApp::RawAnswer HeadlessApp::invoke_raw(const std::string& command, const std::string& body) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(30, 0);
  auto response = client.Post(("/ipc/" + command).c_str(), {{"X-Ferrow-Token", token_}}, body, "application/json");
  if (!response) return {};
  return {response->status, response->body};
}

Answer HeadlessApp::get(const std::string& path) {
  httplib::Client client("127.0.0.1", port_);
  auto response = client.Get(path.c_str());
  if (!response) return {};
  // The body is kept as one JSON string holding the text as it came; it is not parsed.
  return {response->status, response->body};
}

nlohmann::json HeadlessApp::state() {
  httplib::Client client("127.0.0.1", port_);
  auto response = client.Get(("/shell/state?t=" + token_).c_str());
  if (!response || response->status != 200) return nullptr;
  return nlohmann::json::parse(response->body, nullptr, false);
}

Answer HeadlessApp::act(const nlohmann::json& action) {
  httplib::Client client("127.0.0.1", port_);
  httplib::Headers headers{{"X-Ferrow-Token", token_}};
  auto response = client.Post("/shell/act", headers, action.dump(), "application/json");
  if (!response) return {};
  return {response->status, nlohmann::json::parse(response->body, nullptr, false)};
}

ProcessResult HeadlessApp::stop() {
  ProcessResult result;
  result.exit_code = early_exit_;
  if (pid_ > 0) {
    int status = 0;
    // A program that ended by itself before this call keeps its own exit code and gets no signal.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
      kill(pid_, SIGTERM);
      result.exit_code = wait_for(pid_, std::chrono::seconds(10));
      if (result.exit_code == -1) {
        kill(pid_, SIGKILL);
        wait_for(pid_, std::chrono::seconds(5));
      }
    }
    pid_ = -1;
  }
  result.err = err();
  return result;
}

std::string HeadlessApp::err() const { return read_all(err_file_); }

}  // namespace test_support
