#include "product/lib.hpp"

#include <cstdio>
#include <exception>

#include "core/app/app.hpp"
#include "core/app/links.hpp"
#include "core/app/run.hpp"
#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/data/settings.hpp"
#include "core/desktop/windows.hpp"
#include "product/catalogue.hpp"
#include "product/identity.hpp"
#include "product/jobs.hpp"
#include "product/store.hpp"

namespace duskreel_lib {

using namespace ferrow_core;

namespace {

void on_deep_link(App& app, const std::string& link) {
  log::get("duskreel_lib")->info("deep link: {}", without_secrets(link));
  open_route(app, route_from_link(link));
}

void on_ready(App& app) {
  auto core = app.core();
  // Before any page reads a stored answer: old ones go, and the service's catalogue is asked for.
  catalogue::start(app);
  if (core && widget_on(*core->db)) show_window(app, "upnext");
}

}  // namespace

AppSpec make_app_spec() {
  auto spec = AppSpec::make(std::string(identity::slug), std::string(identity::brand), "#5B4BE8", "\xF0\x9F\x8E\xAC",
                            "Find tonight\xE2\x80\x99s watch in seconds.", std::string(identity::scheme));
  spec.schema_list = schema_steps();
  spec.schema_version = schema_version;
  spec.jobs = product_jobs();
  spec.hotkeys = {{"CmdOrCtrl+Shift+U", [](App& app) { toggle_window(app, "upnext"); }}};
  spec.on_deep_link = on_deep_link;
  spec.on_ready = on_ready;
  return spec;
}

int run(int argc, char** argv, const std::filesystem::path& local_service) {
  auto spec = make_app_spec();
  spec.local_service_program = local_service;
  Context context;
  try {
    context = make_context();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "creation of the generated application context panicked: %s\n", e.what());
    return 101;
  }
  return ferrow_core::run(std::move(spec), std::move(context), command_table(), argc, argv);
}

}  // namespace duskreel_lib
