/*
 * Assembles a database, a service client and a clock into one shared core and hands it to an App
 * inside the test process. Commands then run by name through the command table, and tests read
 * their effects from the recorder's state.
 */
#include "tests/support/in_process.hpp"

#include <stdexcept>

#include "core/net/endpoint.hpp"
#include "core/jobs/clock.hpp"
#include "product/identity.hpp"
#include "product/store.hpp"

namespace test_support {

InProcessApp::InProcessApp(const std::string& service_base, ferrow_core::HttpOptions options)
    : app_(std::make_unique<ferrow_core::App>(backend_, runtime_)), table_(duskreel_lib::command_table()) {
  auto db = duskreel_lib::open_database(dir_ / "ferrow.sqlite");
  // The test's authority, as the program takes it from FERROW_CA_FILE.
  if (options.extra_ca_pem.empty()) options.extra_ca_pem = ferrow_core::find_service({}, "").ca_pem;
  const std::string version(duskreel_lib::identity::version());
  auto http = ferrow_core::Http::create(service_base, version, app_.get(), options);
  // Nothing is dereferenced before both results are checked, so a failed setup throws with its own
  // reason.
  if (!db) throw std::runtime_error("cannot open the test database: " + db.error().text);
  if (!http) throw std::runtime_error("cannot build the service client: " + http.error());
  core_ = std::make_shared<ferrow_core::Core>();
  core_->info = duskreel_lib::make_app_spec().info;
  core_->info.version = version;
  core_->http = *http;
  core_->data_dir = dir_.path();
  core_->db = *db;
  core_->clock = ferrow_core::real_clock(runtime_);
  app_->manage(core_);
}

InProcessApp::~InProcessApp() {
  // The core stops first, while the runtime its clock was built on still runs.
  core_->stop();
  runtime_.stop();
}

ferrow_core::Answer InProcessApp::call(const std::string& command, const nlohmann::json& args) {
  return ferrow_core::run_command(table_, *app_, command, args);
}

nlohmann::json InProcessApp::notifications() {
  // Waits for the toasts before reading, so the state is not taken too early.
  core_->toasts.wait();
  return recorder().state()["notifications"];
}

nlohmann::json InProcessApp::events() { return recorder().state()["events"]; }

}  // namespace test_support
