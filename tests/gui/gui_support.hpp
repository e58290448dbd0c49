#pragma once
// Helpers for tests on a real desktop: a program started in the test's X server and D-Bus
// session, and questions to the X server through its own tools (xdotool, xwininfo, xprop).
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gui {

using namespace std::chrono_literals;

// Polls until the condition holds; false when the deadline passes first.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 20s);

// A program of the build running in the background, with its output in files.
class Program {
 public:
  Program(const std::string& path, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const std::filesystem::path& io_dir);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  int pid() const { return pid_; }
  bool running();
  std::string out() const;
  std::string err() const;
  // Waits until standard error (or output) holds the text.
  bool wait_for_err(const std::string& text, std::chrono::milliseconds deadline = 30s);
  bool wait_for_out(const std::string& text, std::chrono::milliseconds deadline = 30s);
  // Sends SIGTERM and answers the exit code (-1 when it did not end).
  int stop();
  // Waits for the end without a signal.
  int wait(std::chrono::milliseconds deadline = 20s);

 private:
  int pid_ = -1;
  std::optional<int> exit_code_;
  std::filesystem::path out_file_;
  std::filesystem::path err_file_;
};

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
};

// The mapped windows of a process whose title matches the regular expression exactly.
std::vector<unsigned long> visible_windows(int pid, const std::string& title);
// All windows of a process with that title, mapped or not.
std::vector<unsigned long> all_windows(int pid, const std::string& title);
std::optional<Geometry> geometry(unsigned long window);
std::string property(unsigned long window, const std::string& name);
std::optional<unsigned long> focused_window();
// Asks the window to close the way a window manager does (WM_DELETE_WINDOW).
bool request_close(unsigned long window);
void press_keys(const std::string& keys);
// Writes a PNG of the window under the build folder's screenshots/ once the page has painted
// (the picture holds more than the window's one background colour); none when it never does.
std::optional<std::filesystem::path> screenshot(unsigned long window, const std::string& name);

}  // namespace gui
