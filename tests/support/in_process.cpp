#include "tests/support/in_process.hpp"

#include <stdexcept>
#include <thread>

#include "product/store.hpp"

namespace test_support {

InProcessApp::InProcessApp(const std::string& service_base) : table_(duskreel_lib::command_table()) {
  char program[] = "duskreel-test";
  char* argv[] = {program, nullptr};
  shell_ = ferrow_core::platform::make_shell(1, argv);
  app_ = std::make_unique<ferrow_core::App>(*shell_, runtime_);
  auto db = ferrow_core::Db::open(dir_ / "ferrow.sqlite", {duskreel_lib::watchlist_schema});
  auto http = ferrow_core::Http::create(service_base, "0.2.3");
  if (!db || !http) throw std::runtime_error("cannot build the test app");
  core_ = std::make_shared<ferrow_core::Core>();
  core_->info = duskreel_lib::make_app_spec().info;
  core_->info.version = "0.2.3";
  core_->http = *http;
  core_->data_dir = dir_.path();
  core_->db = *db;
  app_->manage(core_);
}

ferrow_core::Answer InProcessApp::call(const std::string& command, const nlohmann::json& args) {
  const auto* found = table_.find(command);
  if (!found) return tl::unexpected("command " + command + " not found");
  return found->run(ferrow_core::Call(*app_, command, args));
}

nlohmann::json InProcessApp::notifications(std::size_t expected) {
  auto& shell = static_cast<ferrow_core::platform::headless::HeadlessShell&>(*shell_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (shell.state()["notifications"].size() < expected && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return shell.state()["notifications"];
}

nlohmann::json InProcessApp::events() {
  return static_cast<ferrow_core::platform::headless::HeadlessShell&>(*shell_).state()["events"];
}

}  // namespace test_support
