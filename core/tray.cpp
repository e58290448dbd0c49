/*
 * Describes the tray menu and turns clicks on it into actions on the application. The item ids
 * link the two halves: the menu is built with them, and the handler compares the same texts.
 */
#include "core/tray.hpp"

#include <fmt/format.h>

#include "core/context.hpp"
#include "core/http.hpp"
#include "core/lib.hpp"
#include "core/log.hpp"
#include "core/platform/shell.hpp"
#include "core/startup.hpp"
#include "core/toast.hpp"
#include "core/windows.hpp"

namespace ferrow_core {
namespace {

using platform::TrayItem;

void toggle_autostart(App& app, const std::string& slug) {
  auto& shell = app.shell();
  // The shell has already flipped the mark when the event arrives.
  const bool wanted = shell.tray_checked("autostart").value_or(false);
  // The click is carried out only here, and the mark follows the outcome. If it was off, wanted is
  // true, and a failure sets the mark back to off.
  auto result = startup_set(slug, wanted);
  if (!result) {
    log::get("ferrow_core::tray")->warn("autostart: {}", result.error());
    shell.set_tray_checked("autostart", !wanted);
    return;
  }
  // Takes the state that startup_set reports, which need not be the one asked for.
  shell.set_tray_checked("autostart", *result);
}

// Every item needs the core to exist, even "open" and "quit"; an unknown id does nothing. The test
// item calls show_toast directly, so it appears even with notifications turned off.
void on_menu(App& app, const std::string& id) {
  auto core = app.core();
  if (!core) return;
  if (id == "open") show_main(app);
  else if (id == "ext") (void)app.shell().open_url(core->http->join_url("/extension"));
  else if (id == "test")
    show_toast(app, core->info.brand, "Notifications are working. Alerts will look like this.", std::string("/"));
  else if (id == "autostart") toggle_autostart(app, core->info.id);
  else if (id == "quit") app.exit(0);
}

}  // namespace

tl::expected<void, std::string> create_tray(App& app, Core& core, const Context& context) {
  platform::TrayConfig tray;
  tray.id = "main";
  tray.tooltip = core.info.brand;
  tray.icon = context.icon;
  // A new id needs a branch in on_menu, and "autostart" is also used in toggle_autostart. A
  // start-at-login state that can't be read is shown as unchecked.
  tray.items = {
      {"open", TrayItem::Kind::item, fmt::format("Open {}", core.info.brand)},
      {"ext", TrayItem::Kind::item, "Get the browser extension"},
      {"test", TrayItem::Kind::item, "Send a test notification"},
      {"", TrayItem::Kind::separator, ""},
      {"autostart", TrayItem::Kind::check, "Start at login", startup_get(core.info.id).value_or(false)},
      {"", TrayItem::Kind::separator, ""},
      {"quit", TrayItem::Kind::item, "Exit"},
  };
  tray.on_menu = [&app](const std::string& id) { on_menu(app, id); };
  tray.on_left_click = [&app] { show_main(app); };
  return app.shell().create_tray(std::move(tray));
}

}  // namespace ferrow_core
