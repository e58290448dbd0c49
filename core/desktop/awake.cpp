#include "core/desktop/awake.hpp"

#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/base/log.hpp"
#include "core/platform/sleep_inhibitor.hpp"

namespace ferrow_core {
namespace {

// The one process-wide slot: empty while off, else the sending end of the keep-awake thread's channel.
struct Slot {
  std::mutex mutex;
  std::shared_ptr<std::promise<void>> sender;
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
    if (s.sender) return;
    auto sender = std::make_shared<std::promise<void>>();
    try {
      std::thread([&inhibitor, done = sender->get_future()]() mutable {
        inhibitor.inhibit_sleep(true);
        done.wait();  // a message, or the sender gone
        inhibitor.inhibit_sleep(false);
      }).detach();
    } catch (const std::system_error&) {
      return;  // no thread: the request is dropped and the slot stays empty
    }
    s.sender = std::move(sender);
    logger->info("keep-awake ON");
    return;
  }
  if (auto sender = std::exchange(s.sender, nullptr)) {
    sender->set_value();
    logger->info("keep-awake OFF");
  }
}

}  // namespace ferrow_core
