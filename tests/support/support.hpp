#pragma once
// Test helpers: temporary folders and the real headless program as a child process.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

// A sanitizer build: its shadow memory and the freed blocks it holds back make bounds on resident
// memory meaningless there, so those bounds are checked in the ordinary build only.
// GCC names its sanitizers with macros, clang answers __has_feature.
#if defined(__has_feature)
#define FERROW_CLANG_SANITIZER (__has_feature(address_sanitizer) || __has_feature(thread_sanitizer))
#else
#define FERROW_CLANG_SANITIZER 0
#endif
inline constexpr bool sanitized_build =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || FERROW_CLANG_SANITIZER
    true;
#else
    false;
#endif
#undef FERROW_CLANG_SANITIZER

// Asks until the condition holds, every step, for at most the deadline; whether it came to hold.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds deadline = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(10));

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct Answer {
  int status = 0;
  nlohmann::json body;
};

struct ProcessResult {
  int exit_code = -1;  // -1: did not end in time
  std::string out;
  std::string err;
};

// Runs a program to its end with extra environment variables; standard input is empty.
ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

std::string bin(const std::string& name);  // a program of the build's bin folder
std::string read_all(const std::filesystem::path& path);
// This process's environment with the given variables set; an empty value removes one.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra);
// Starts a program with standard input empty and its output and errors sent to files; its process
// id, or -1 when it cannot be started.
int spawn(const std::string& program, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const std::filesystem::path& out, const std::filesystem::path& err);

// build/bin/duskreel-headless, started with its own data and config folders.
class HeadlessApp {
 public:
  struct Options {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<std::filesystem::path> home;  // XDG folders live below it; a fresh one when absent
  };
  explicit HeadlessApp(Options options);
  HeadlessApp() : HeadlessApp(Options{}) {}
  ~HeadlessApp();

  bool ready() const { return port_ > 0; }
  const std::string& token() const { return token_; }
  int port() const { return port_; }
  std::filesystem::path home() const { return home_; }
  std::filesystem::path data_dir() const { return home_ / "data" / "com.ferrow.duskreel"; }

  Answer invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object(),
                const std::optional<std::string>& token = std::nullopt);
  // A command call with a body exactly as given; the answer's body stays text.
  struct RawAnswer {
    int status = 0;
    std::string body;
  };
  RawAnswer invoke_raw(const std::string& command, const std::string& body);
  int pid() const { return pid_; }
  Answer get(const std::string& path);
  nlohmann::json state();
  Answer act(const nlohmann::json& action);
  // Ends the program and answers its exit code and what it wrote to standard error.
  ProcessResult stop();
  std::string err() const;

 private:
  std::optional<TempDir> own_home_;
  std::filesystem::path home_;
  int pid_ = -1;
  int early_exit_ = -1;  // the exit code when it ended before it was ready
  int port_ = 0;
  std::string token_;
  std::filesystem::path err_file_;
};

}  // namespace test_support
