#pragma once
// The headless backend's main thread: a queue of work that run() drains until exit().
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/event_loop.hpp"

namespace ferrow_core::platform::headless {

class HeadlessEventLoop final : public EventLoop {
 public:
  explicit HeadlessEventLoop(std::vector<std::string> args) : args_(std::move(args)) {}

  // Calls on_start, then ready, then on_ready, then runs the queue until exit().
  int run(std::function<void()> ready) override;
  void exit(int code) override;
  void post(std::function<void()> fn) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  std::vector<std::string> args() const override { return args_; }

  // What run() does between taking the main thread and calling ready; after the queue ends.
  std::function<void()> on_start;
  std::function<void()> on_ready;  // after ready, while the loop has not ended
  std::function<void()> on_end;

  // Runs fn on the main thread and waits for it; false when the loop has ended.
  bool run_and_wait(std::function<void()> fn);
  // The exit code once exit() was called.
  std::optional<int> exit_code() const;
  // How many tasks wait in the queue, not counting the one running.
  std::size_t pending() const;

 private:
  std::vector<std::string> args_;
  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
};

}  // namespace ferrow_core::platform::headless
