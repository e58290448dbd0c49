#pragma once
// The main thread's event loop: every window call runs there; other threads post work to it.
#include <functional>
#include <string>
#include <vector>

namespace ferrow_core::platform {

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Runs the loop: creates the windows of the context (hidden), then calls ready once on the main
  // thread. Returns the exit code when the application ends.
  virtual int run(std::function<void()> ready) = 0;
  // Ends the loop with this exit code. Any thread.
  virtual void exit(int code) = 0;
  // Runs fn on the main thread, later. Any thread.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;
  // The process's arguments, program path first, without the backend's own options.
  virtual std::vector<std::string> args() const = 0;
};

}  // namespace ferrow_core::platform
