/*
 * Runs a program under test in the background and observes it from outside, through its process
 * id, its output files and the X server. Each window question starts a command-line tool and picks
 * numbers or text out of what it prints, so an answer is a snapshot that may already be changing.
 * Anything that takes time therefore goes through eventually(), which asks again every 50 ms until
 * the deadline. Program keeps the exit code once running() has collected it, and wait(), stop()
 * and the destructor all build on that.
 */
#include "tests/gui/gui_support.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/support.hpp"

extern char** environ;

namespace gui {
namespace {

using test_support::read_all;

// Only standard output comes back: a tool that fails shows up as missing text, which the callers
// turn into an empty list or nullopt.
std::string tool(const std::string& program, const std::vector<std::string>& args) {
  return test_support::run_program(program, args, {}, 10s).out;
}

std::vector<unsigned long> window_list(const std::string& text) {
  std::vector<unsigned long> ids;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) ids.push_back(std::stoul(line));
  }
  return ids;
}

// Reads the number after the first occurrence of the name: "Width: 340" gives 340, as stoi skips
// the space and stops at the line end. The match is case-sensitive, so "Border width:" is not
// taken for "Width:".
std::optional<int> field(const std::string& text, const std::string& name) {
  const auto at = text.find(name);
  if (at == std::string::npos) return std::nullopt;
  return std::stoi(text.substr(at + name.size()));
}

}  // namespace

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  return test_support::eventually(condition, deadline, 50ms);
}

Program::Program(const std::string& path, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::filesystem::path& io_dir)
    : out_file_(io_dir / "out.txt"), err_file_(io_dir / "err.txt") {
  // After a failed spawn pid_ stays -1, so running() is false and wait() answers -1 at once.
  if (const int pid = test_support::spawn(path, args, env, out_file_, err_file_); pid > 0) pid_ = pid;
}

Program::~Program() {
  if (running()) {
    kill(pid_, SIGKILL);
    wait(5s);
  }
}

// A child can be reaped only once, so the first call that sees the end stores the code and later
// calls never reach waitpid.
bool Program::running() {
  if (pid_ < 0 || exit_code_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  // Death by a signal becomes 128 plus its number, so SIGTERM (15) gives 143 and can't be mistaken
  // for a clean exit with 0.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

std::string Program::out() const { return read_all(out_file_); }
std::string Program::err() const { return read_all(err_file_); }

bool Program::wait_for_err(const std::string& text, std::chrono::milliseconds deadline) {
  return eventually([&] { return err().find(text) != std::string::npos; }, deadline);
}

bool Program::wait_for_out(const std::string& text, std::chrono::milliseconds deadline) {
  return eventually([&] { return out().find(text) != std::string::npos; }, deadline);
}

int Program::wait(std::chrono::milliseconds deadline) {
  if (!eventually([&] { return !running(); }, deadline)) return -1;
  return exit_code_.value_or(-1);
}

int Program::stop() {
  if (running()) kill(pid_, SIGTERM);
  return wait();
}

// With --all a window must match both the process and the name. The anchors keep the title
// "Duskreel" from also finding the widget, whose longer title contains it.
std::vector<unsigned long> visible_windows(int pid, const std::string& title) {
  return window_list(tool("/usr/bin/xdotool", {"search", "--all", "--onlyvisible", "--pid", std::to_string(pid),
                                               "--name", "^" + title + "$"}));
}

std::vector<unsigned long> all_windows(int pid, const std::string& title) {
  return window_list(
      tool("/usr/bin/xdotool", {"search", "--all", "--pid", std::to_string(pid), "--name", "^" + title + "$"}));
}

std::optional<Geometry> geometry(unsigned long window) {
  const auto text = tool("/usr/bin/xwininfo", {"-id", std::to_string(window)});
  const auto x = field(text, "Absolute upper-left X:");
  const auto y = field(text, "Absolute upper-left Y:");
  const auto width = field(text, "Width:");
  const auto height = field(text, "Height:");
  if (!x || !y || !width || !height) return std::nullopt;
  return Geometry{*x, *y, *width, *height, text.find("Map State: IsViewable") != std::string::npos};
}

std::string property(unsigned long window, const std::string& name) {
  return tool("/usr/bin/xprop", {"-id", std::to_string(window), name});
}

std::optional<unsigned long> focused_window() {
  const auto ids = window_list(tool("/usr/bin/xdotool", {"getwindowfocus"}));
  if (ids.empty()) return std::nullopt;
  return ids.front();
}

bool request_close(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers the event to the client that created the
  // window. Success means only that it was sent, so callers still wait for the window to go.
  const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return sent != 0;
}

void press_keys(const std::string& keys) { tool("/usr/bin/xdotool", {"key", keys}); }

std::optional<std::filesystem::path> screenshot(unsigned long window, const std::string& name) {
  const auto folder = std::filesystem::path(FERROW_BIN_DIR).parent_path() / "screenshots";
  std::filesystem::create_directories(folder);
  const auto file = folder / (name + ".png");
  const bool painted = eventually([&] {
    tool("/usr/bin/import", {"-window", std::to_string(window), file.string()});
    const auto colours = tool("/usr/bin/identify", {"-format", "%k", file.string()});
    // One colour means a bare background, so the next poll captures again over the same file.
    return !colours.empty() && std::stoi(colours) > 1;
  });
  if (!painted) return std::nullopt;
  return file;
}

}  // namespace gui
