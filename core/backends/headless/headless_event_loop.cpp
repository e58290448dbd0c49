#include "core/backends/headless/headless_event_loop.hpp"

#include <future>

namespace ferrow_core::platform::headless {

int HeadlessEventLoop::run(std::function<void()> ready) {
  main_thread_ = std::this_thread::get_id();
  if (on_start) on_start();
  ready();
  if (!exit_code() && on_ready) on_ready();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return exit_code_ || !queue_.empty(); });
      if (exit_code_) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
  {
    // Dropping what never ran releases the threads that wait for it.
    std::lock_guard lock(mutex_);
    queue_.clear();
  }
  if (on_end) on_end();
  return *exit_code();
}

void HeadlessEventLoop::exit(int code) {
  std::lock_guard lock(mutex_);
  if (!exit_code_) exit_code_ = code;
  ready_.notify_all();
}

void HeadlessEventLoop::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (exit_code_) return;
  queue_.push_back(std::move(fn));
  ready_.notify_one();
}

bool HeadlessEventLoop::run_and_wait(std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  {
    std::lock_guard lock(mutex_);
    if (exit_code_) return false;
    // Only the task holds the promise: dropping the task breaks it and so wakes this waiter.
    queue_.push_back([fn = std::move(fn), done = std::move(done)] {
      fn();
      done->set_value();
    });
    ready_.notify_one();
  }
  // A task dropped at the end breaks the promise, which ends this wait too.
  try {
    future.get();
  } catch (const std::future_error&) {
    return false;
  }
  return true;
}

std::optional<int> HeadlessEventLoop::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::size_t HeadlessEventLoop::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace ferrow_core::platform::headless
