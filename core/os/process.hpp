#pragma once
// Programs the application starts and talks to: a companion that runs beside it (the local catalogue
// service) and a command run to its end with its output kept (that service's setup).
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace ferrow_core::platform {

// A program started from an argument vector (never through a shell) that runs until the application
// stops it. Its standard output is a pipe the application reads lines from; its standard error is
// the application's. It inherits no other open file.
class ChildProcess {
 public:
  static tl::expected<ChildProcess, std::string> start(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // stops it

  // The next line it writes to standard output (without its end), waiting at most `wait`; an error
  // that says why when it closes its output or the time passes first.
  tl::expected<std::string, std::string> read_line(std::chrono::milliseconds wait);
  // No more lines are read: whatever it writes later is thrown away by the system.
  void close_output();
  // Asks it to end (SIGTERM on POSIX), waits up to `grace`, then ends it for good.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));
  int id() const { return pid_; }

 private:
  ChildProcess(int pid, int output) : pid_(pid), output_(output) {}
  int pid_ = -1;
  int output_ = -1;
  std::string pending_;  // read past the last line handed out
};

struct ProgramResult {
  int exit_code = -1;  // -1: ended by a signal
  std::string output;  // standard output and standard error, interleaved as written
};

// Runs a program to its end and keeps what it printed (up to max_output bytes; the rest is dropped).
// An error when it cannot start or is still running after `limit` (it is then ended).
tl::expected<ProgramResult, std::string> run_program(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     std::chrono::milliseconds limit, std::size_t max_output);

// Whether something on this computer accepts TCP connections at the loopback port.
bool loopback_port_answers(int port);

}  // namespace ferrow_core::platform
