/*
 * Builds the tray icon's menu and turns its clicks into actions. A chosen item comes back as its
 * id string through one callback, so the ids in the item list and in the dispatcher must stay the
 * same. Actions look up the shared state at click time.
 */
#include "core/desktop/tray.hpp"

#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/base/context.hpp"
#include "core/base/log.hpp"
#include "core/desktop/startup.hpp"
#include "core/desktop/toast.hpp"
#include "core/desktop/windows.hpp"
#include "core/net/http.hpp"
#include "core/platform/backend.hpp"
#include "core/platform/opener.hpp"
#include "core/platform/tray.hpp"

namespace ferrow_core {
namespace {

using platform::TrayItem;

void toggle_autostart(platform::Tray& tray, const std::string& slug) {
  // The tray has already flipped the mark when the event arrives.
  const bool wanted = tray.checked("autostart").value_or(false);
  auto result = startup_set(slug, wanted);
  if (!result) {
    log::get("ferrow_core::tray")->warn("autostart: {}", result.error());
    // Undoes the tray's own flip: if the user ticked the mark and the change failed, it goes back
    // to unticked.
    tray.set_checked("autostart", !wanted);
    return;
  }
  // The mark follows the state that startup_set reports, which need not be the one asked for.
  tray.set_checked("autostart", *result);
}

void on_menu(App& app, const std::string& id) {
  // The local pointer keeps the state alive for the whole action; before set-up registers it,
  // clicks do nothing.
  auto core = app.core();
  if (!core) return;
  if (id == "open") show_main(app);
  else if (id == "ext") (void)app.platform().opener().open_url(core->http->join_url("/extension"));
  else if (id == "test") show_test_toast(app, *core);
  else if (id == "autostart") toggle_autostart(app.platform().tray(), core->info.id);
  else if (id == "quit") app.exit(0);
}

}  // namespace

tl::expected<void, std::string> create_tray(App& app, Core& core, const Context& context) {
  platform::TrayConfig tray;
  tray.id = "main";
  tray.tooltip = core.info.brand;
  tray.icon = context.icon;
  // Separators have an empty id, which matches no branch of on_menu. If the autostart state cannot
  // be read, the mark starts unticked.
  tray.items = {
      {"open", TrayItem::Kind::item, fmt::format("Open {}", core.info.brand)},
      {"ext", TrayItem::Kind::item, "Get the browser extension"},
      {"test", TrayItem::Kind::item, "Send a test notification"},
      {"", TrayItem::Kind::separator, ""},
      {"autostart", TrayItem::Kind::check, "Start at login", startup_get(core.info.id).value_or(false)},
      {"", TrayItem::Kind::separator, ""},
      {"quit", TrayItem::Kind::item, "Exit"},
  };
  // Both callbacks keep a reference to app, so it must outlive the tray.
  tray.on_menu = [&app](const std::string& id) { on_menu(app, id); };
  tray.on_left_click = [&app] { show_main(app); };
  return app.platform().tray().create(std::move(tray));
}

}  // namespace ferrow_core
