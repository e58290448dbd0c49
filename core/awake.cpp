#include "core/awake.hpp"

#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/commands.hpp"
#include "core/lib.hpp"
#include "core/log.hpp"
#include "core/platform/shell.hpp"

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

Answer keep_awake_command(const Call& call) {
  FERROW_TRY(on, call.arg<bool>("on"));
  keep_awake(call.app(), on);
  return nullptr;
}

}  // namespace

void keep_awake(App& app, bool on) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  auto logger = log::get("ferrow_core::awake");
  if (on) {
    if (s.sender) return;
    auto sender = std::make_shared<std::promise<void>>();
    try {
      std::thread([&shell = app.shell(), done = sender->get_future()]() mutable {
        shell.inhibit_sleep(true);
        done.wait();  // a message, or the sender gone
        shell.inhibit_sleep(false);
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

CommandTable awake_commands() {
  CommandTable table;
  table.add("keep_awake", CommandKind::sync, keep_awake_command);
  return table;
}

}  // namespace ferrow_core
