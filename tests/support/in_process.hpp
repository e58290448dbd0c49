#pragma once
// The real core and product in this process, on a real database file, without an event loop:
// commands are run straight from the table, as the bridge would on its thread.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app/app.hpp"
#include "core/base/runtime.hpp"
#include "core/bridge/command_table.hpp"
#include "core/data/db.hpp"
#include "core/net/http.hpp"
#include "core/backends/headless/headless_backend.hpp"
#include "product/lib.hpp"
#include "tests/support/support.hpp"

namespace test_support {

class InProcessApp {
 public:
  explicit InProcessApp(const std::string& service_base = "https://127.0.0.1:9", ferrow_core::HttpOptions options = {});
  // Stops the core's job loops and waits for its notifications before anything goes.
  ~InProcessApp();

  ferrow_core::Answer call(const std::string& command, const nlohmann::json& args = nlohmann::json::object());
  ferrow_core::App& app() { return *app_; }
  ferrow_core::Core& core() { return *core_; }
  ferrow_core::Db& db() { return *core_->db; }
  ferrow_core::platform::headless::Recorder& recorder() { return backend_.recorder(); }
  // Events sent so far, as {"event", "payload"} objects.
  nlohmann::json events();
  // Notifications raised so far, as {"title", "body", "route"}, once those on their way (each is
  // shown from a thread of its own) have arrived.
  nlohmann::json notifications();
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  ferrow_core::platform::headless::HeadlessBackend backend_{0, {"duskreel-test"}};
  ferrow_core::Runtime runtime_{2, 1};
  std::unique_ptr<ferrow_core::App> app_;
  std::shared_ptr<ferrow_core::Core> core_;
  ferrow_core::CommandTable table_;
};

}  // namespace test_support
