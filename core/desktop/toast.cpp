/*
 * Sends desktop notifications through the platform's notifier. Alerts from jobs pass the settings
 * gate first, the test alert skips it, and both end in one function that does the work on a
 * spawned thread.
 */
#include "core/desktop/toast.hpp"

#include "core/app/app.hpp"
#include "core/base/log.hpp"
#include "core/data/settings.hpp"
#include "core/desktop/windows.hpp"
#include "core/platform/backend.hpp"
#include "core/platform/notifier.hpp"

namespace ferrow_core {

bool notify(App& app, Core& core, const std::string& title, const std::string& body,
            const std::optional<std::string>& route) {
  if (notifications_off(*core.db)) return false;
  show_toast(app, core, title, body, route);
  // True means handed over, not displayed: a notifier failure comes later, on the other thread,
  // and reaches only the log.
  return true;
}

void show_toast(App& app, Core& core, const std::string& title, const std::string& body,
                const std::optional<std::string>& route) {
  // Without a thread the request is dropped.
  core.toasts.spawn([&app, notification = platform::Notification{title, body, route}] {
    // The handler holds its own copy of the route, since a click can come after this thread's work
    // is done.
    auto on_click = [&app, route = notification.route] {
      if (route) open_route(app, *route);
      else show_main(app);
    };
    auto shown = app.platform().notifier().notify(notification, on_click);
    auto logger = log::get("ferrow_core::toast");
    if (shown) logger->info("toast: {}", notification.title);
    else logger->warn("toast failed: {}", shown.error());
  });
}

void show_test_toast(App& app, Core& core) { show_toast(app, core, core.info.brand, test_toast_body, std::string("/")); }

}  // namespace ferrow_core
