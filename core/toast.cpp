/*
 * Sends desktop notifications, each from a detached thread, so the caller does not wait for the
 * desktop. The setting is checked only on the gated path; the direct one shows the toast
 * regardless.
 */
#include "core/toast.hpp"

#include <thread>

#include "core/db.hpp"
#include "core/lib.hpp"
#include "core/log.hpp"
#include "core/platform/shell.hpp"
#include "core/windows.hpp"

namespace ferrow_core {

bool notifications_off(Db& db) { return db.setting("notifications") == std::optional<std::string>("0"); }

bool notify(App& app, Core& core, const std::string& title, const std::string& body,
            const std::optional<std::string>& route) {
  // False means only that the setting is off. True does not prove that the toast appeared, as a
  // failure on the thread is just logged.
  if (notifications_off(*core.db)) return false;
  show_toast(app, title, body, route);
  return true;
}

void show_toast(App& app, const std::string& title, const std::string& body, const std::optional<std::string>& route) {
  platform::Notification notification{title, body, route};
  try {
    std::thread([&app, notification = std::move(notification)] {
      // Holds its own copy of the route, so a click does not depend on the thread's notification.
      auto on_click = [&app, route = notification.route] {
        if (route) open_route(app, *route);
        else show_main(app);
      };
      auto shown = app.shell().notify(notification, on_click);
      auto logger = log::get("ferrow_core::toast");
      if (shown) logger->info("toast: {}", notification.title);
      else logger->warn("toast failed: {}", shown.error());
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the toast: the request is dropped.
  }
}

}  // namespace ferrow_core
