#include "core/base/threads.hpp"

#include <system_error>
#include <thread>
#include <utility>

namespace ferrow_core {

bool ThreadGroup::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  try {
    std::thread([this, fn = std::move(fn)]() mutable {
      // The work and what it holds are gone before the group can count this thread as ended.
      std::exchange(fn, nullptr)();
      std::lock_guard lock(mutex_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
    return false;
  }
}

void ThreadGroup::wait() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace ferrow_core
