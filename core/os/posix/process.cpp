/*
 * Starts other programs on POSIX, reads their output through a pipe and makes sure each child is
 * collected. ChildProcess keeps a long-running child whose lines are read one at a time;
 * run_program drives a child to its end under one time limit. Both make a Pipe, hand its write end
 * to spawn and read the other end by way of readable_by, which waits against a fixed deadline.
 * Ending a child goes through collect_by first and falls back to SIGKILL and a blocking wait.
 */
#include "core/os/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace ferrow_core::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The default argument reads errno at the point of the call. Functions that return their error
// code instead of setting errno, such as posix_spawn, pass it as `code`.
std::string system_error(const char* what, int code = errno) { return fmt::format("{}: {}", what, std::strerror(code)); }

// Owns both ends of a pipe and closes whatever is left when it goes out of scope, so early error
// returns leak nothing. An end that is closed or handed over is -1.
class Pipe {
 public:
  tl::expected<void, std::string> open() {
    // Close-on-exec keeps these descriptors out of programs started elsewhere at the same time.
    // The copy that dup2 makes in the child does not carry the flag, so the child's standard
    // output stays open.
    if (::pipe2(ends_, O_CLOEXEC) != 0) return tl::unexpected(system_error("cannot make a pipe"));
    return {};
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  // Ownership moves to the caller: the destructor then finds -1 and leaves the descriptor open.
  int take_read_end() { return std::exchange(ends_[0], -1); }
  void close_end(int which) {
    if (ends_[which] >= 0) ::close(ends_[which]);
    ends_[which] = -1;
  }

 private:
  int ends_[2] = {-1, -1};
};

// Starts the program with standard input from /dev/null, the given descriptor as its standard
// output (and as its standard error when `with_errors`), every other descriptor closed, and the
// signal dispositions and mask a fresh program expects.
tl::expected<pid_t, std::string> spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       int output, bool with_errors) {
  // posix_spawn wants writable char pointers, so the arguments are copied here. The pointers are
  // taken only once this vector is complete, because growing it would move the strings and leave
  // them dangling.
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  if (with_errors) posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
  // The actions run in the order they were added. This one has to follow the dup2 calls, since it
  // closes the original pipe descriptor they copy from.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A blocked signal mask and ignored signals survive exec. Without this reset, a child of a
  // parent that ignores SIGPIPE or blocks SIGTERM would do the same.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t child = 0;
  // The path is used as given, with no search through PATH, and the child gets this process's
  // environment.
  const int rc = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return tl::unexpected(system_error(program.c_str(), rc));
  return child;
}

// Waits for the child's end until the deadline; true when it has ended (and is collected).
bool collect_by(pid_t pid, Clock::time_point deadline, int* status) {
  for (;;) {
    const pid_t done = ::waitpid(pid, status, WNOHANG);
    // An error other than an interruption means there is no such child left to wait for, so it
    // counts as ended; `status` is then left as the caller set it.
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    // Checked after waitpid, so a child that has already ended is collected even when the deadline
    // is past.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  // Never negative, because poll takes a negative time-out as "wait for ever". Part milliseconds
  // are cut off: 0.7 ms left gives 0.
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the descriptor can be read or the deadline passes; false on the latter.
bool readable_by(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd wanted{fd, POLLIN, 0};
    // The time-out is worked out anew on each turn, so repeated signals cannot stretch the wait.
    // End of file also makes poll return a positive count, and the read then sees it.
    const int ready = ::poll(&wanted, 1, remaining_ms(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // the read that follows reports it
  }
}

}  // namespace

tl::expected<ChildProcess, std::string> ChildProcess::start(const std::filesystem::path& program,
                                                            const std::vector<std::string>& args) {
  Pipe pipe;
  if (auto opened = pipe.open(); !opened) return tl::unexpected(opened.error());
  auto pid = spawn(program, args, pipe.write_end(), false);
  if (!pid) return tl::unexpected(pid.error());
  // Only the read end outlives this function. Pipe's destructor closes the write end here, without
  // which read_line would never see end of file after the child ends.
  return ChildProcess(*pid, pipe.take_read_end());
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), output_(std::exchange(other.output_, -1)),
      pending_(std::move(other.pending_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended first, which can block for the default grace period.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    output_ = std::exchange(other.output_, -1);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { stop(); }

tl::expected<std::string, std::string> ChildProcess::read_line(milliseconds wait) {
  // One deadline covers the whole line: pieces that arrive without a line end do not extend it.
  const auto deadline = Clock::now() + wait;
  for (;;) {
    // Lines already read come out before the descriptor is touched. With "one\ntw" pending, "one"
    // is returned and "tw" waits for the rest of its line; buffered lines remain available even
    // after close_output().
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (output_ < 0) return tl::unexpected(std::string("its output is closed"));
    if (!readable_by(output_, deadline))
      return tl::unexpected(fmt::format("it printed nothing within {} s", wait.count() / 1000.0));
    char buffer[4096];
    const ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // End of file and a failed read are treated alike. Text after the last line end is not
    // returned as a line.
    if (got <= 0) {
      close_output();
      return tl::unexpected(std::string("it ended or closed its output"));
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

void ChildProcess::close_output() {
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

void ChildProcess::stop(milliseconds grace) {
  // Closing the pipe first releases a child that is blocked writing to it, so that it can act on
  // SIGTERM.
  close_output();
  // kill() with 0 or -1 would signal a whole process group or every process it may reach, so
  // nothing is sent without a real child.
  if (pid_ <= 0) return;
  int status = 0;
  ::kill(pid_, SIGTERM);
  // Until waitpid collects the child, its process id cannot be given to another process, so the
  // SIGKILL below still reaches the right one.
  if (!collect_by(pid_, Clock::now() + grace, &status)) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

tl::expected<ProgramResult, std::string> run_program(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args, milliseconds limit,
                                                     std::size_t max_output) {
  Pipe pipe;
  if (auto opened = pipe.open(); !opened) return tl::unexpected(opened.error());
  auto pid = spawn(program, args, pipe.write_end(), true);
  if (!pid) return tl::unexpected(pid.error());
  pipe.close_end(1);  // the child's end: end of file once it (and what it started) is done

  const auto deadline = Clock::now() + limit;
  ProgramResult result;
  bool in_time = true;
  for (;;) {
    // The same deadline serves the reading here and the wait for the exit below, because a program
    // may close its output and go on running.
    if (!readable_by(pipe.read_end(), deadline)) {
      in_time = false;
      break;
    }
    char buffer[4096];
    const ssize_t got = ::read(pipe.read_end(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Reading continues once the limit is reached, otherwise the child would block on a full pipe.
    // With max_output 5000 and 4096 bytes kept, the next 4096-byte chunk adds 904 and later ones
    // add nothing.
    const auto room = max_output - std::min(max_output, result.output.size());
    result.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
  int status = 0;
  if (!in_time || !collect_by(*pid, deadline, &status)) {
    ::kill(*pid, SIGKILL);
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    return tl::unexpected(fmt::format("{} did not finish within {} s", program.filename().string(),
                                      limit.count() / 1000));
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool loopback_port_answers(int port) {
  // Checked before the cast to 16 bits, which would turn 70000 into port 4464.
  if (port <= 0 || port > 65535) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On loopback a connection is taken or refused at once: no time-out needed.
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(fd);
  return rc == 0;
}

}  // namespace ferrow_core::platform
