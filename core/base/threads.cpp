#include "core/base/threads.hpp"

#include <system_error>
#include <thread>

namespace ferrow_core {

bool ThreadGroup::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  try {
    std::thread([this, fn = std::move(fn)] {
      fn();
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
