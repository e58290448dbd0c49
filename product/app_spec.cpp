/*
 * Fills in the core's AppSpec for this product: identity, schema, jobs, a hotkey for the widget
 * and two callbacks. A deep link is logged and opened as a route; the ready callback starts the
 * catalogue and then shows the widget if its setting is on.
 */
#include <string>

#include "core/app/app.hpp"
#include "core/app/links.hpp"
#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/desktop/windows.hpp"
#include "product/catalogue.hpp"
#include "product/identity.hpp"
#include "product/jobs.hpp"
#include "product/lib.hpp"
#include "product/store.hpp"
#include "product/widget.hpp"

namespace duskreel_lib {

using ferrow_core::App;
using ferrow_core::AppSpec;

namespace {

void on_deep_link(App& app, const std::string& link) {
  // The filtered link is for the log; the route is taken from the link as received.
  ferrow_core::log::get("duskreel_lib")->info("deep link: {}", ferrow_core::without_secrets(link));
  ferrow_core::open_route(app, ferrow_core::route_from_link(link));
}

void on_ready(App& app) {
  auto core = app.core();
  // Before any page reads a stored answer: old ones go, and the service's catalogue is asked for.
  catalogue::start(app);
  // Without a core there is no database to ask, so the widget is not shown here.
  if (core && widget_on(*core->db)) ferrow_core::show_window(app, widget_window);
}

}  // namespace

AppSpec make_app_spec() {
  auto spec = AppSpec::make(std::string(identity::slug), std::string(identity::brand), "#5B4BE8", "\xF0\x9F\x8E\xAC",
                            "Find tonight\xE2\x80\x99s watch in seconds.", std::string(identity::scheme));
  spec.schema_list = schema_steps();
  spec.schema_version = schema_version;
  spec.jobs = product_jobs();
  spec.hotkeys = {{"CmdOrCtrl+Shift+U", [](App& app) { ferrow_core::toggle_window(app, widget_window); }}};
  spec.on_deep_link = on_deep_link;
  spec.on_ready = on_ready;
  return spec;
}

}  // namespace duskreel_lib
