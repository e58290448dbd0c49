#pragma once
// The real core and product in this process, on a real database file, without an event loop:
// commands are run straight from the table, as the bridge would on its thread.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/commands.hpp"
#include "core/db.hpp"
#include "core/http.hpp"
#include "core/lib.hpp"
#include "core/platform/headless/headless_shell.hpp"
#include "core/runtime.hpp"
#include "product/lib.hpp"
#include "tests/support/support.hpp"

namespace test_support {

class InProcessApp {
 public:
  explicit InProcessApp(const std::string& service_base = "https://127.0.0.1:9");

  ferrow_core::Answer call(const std::string& command, const nlohmann::json& args = nlohmann::json::object());
  ferrow_core::App& app() { return *app_; }
  ferrow_core::Core& core() { return *core_; }
  ferrow_core::Db& db() { return *core_->db; }
  // Events sent so far, as {"event", "payload"} objects.
  nlohmann::json events();
  // Notifications raised so far, as {"title", "body", "route"}; waits up to a few seconds for at
  // least `expected` of them (they are shown from threads of their own), then a moment for strays.
  nlohmann::json notifications(std::size_t expected = 0);
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::unique_ptr<ferrow_core::platform::Shell> shell_;
  ferrow_core::Runtime runtime_{2, 1};
  std::unique_ptr<ferrow_core::App> app_;
  std::shared_ptr<ferrow_core::Core> core_;
  ferrow_core::CommandTable table_;
};

}  // namespace test_support
