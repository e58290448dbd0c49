#include "core/desktop/awake.hpp"

#include <future>
#include <mutex>
#include <thread>

#include "core/base/log.hpp"
#include "core/platform/sleep_inhibitor.hpp"

namespace ferrow_core {
namespace {

// The one process-wide slot: while on, the keep-awake thread and the sending end of its channel.
struct Slot {
  std::mutex mutex;
  std::promise<void> sender;
  std::thread thread;
};

Slot& slot() {
  static Slot instance;
  return instance;
}

}  // namespace

void keep_awake(platform::SleepInhibitor& inhibitor, bool on) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  auto logger = log::get("ferrow_core::awake");
  if (on) {
    if (s.thread.joinable()) return;
    std::promise<void> sender;
    try {
      s.thread = std::thread([&inhibitor, done = sender.get_future()] {
        inhibitor.inhibit_sleep(true);
        done.wait();
        inhibitor.inhibit_sleep(false);
      });
    } catch (const std::system_error&) {
      return;  // no thread: the request is dropped and the slot stays empty
    }
    s.sender = std::move(sender);
    logger->info("keep-awake ON");
    return;
  }
  if (!s.thread.joinable()) return;
  s.sender.set_value();
  // Joined, so that the inhibition is released before whoever owns the inhibitor goes away.
  s.thread.join();
  s.sender = {};
  logger->info("keep-awake OFF");
}

}  // namespace ferrow_core
