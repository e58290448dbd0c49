#pragma once
// Short-lived threads of their own, counted so that their owner can wait for the last to end.
#include <condition_variable>
#include <functional>
#include <mutex>

namespace ferrow_core {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { wait(); }

  // Runs fn on a new thread; false when no thread could be made (fn does not run then).
  bool spawn(std::function<void()> fn);
  // Returns when every thread started here has ended.
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

}  // namespace ferrow_core
