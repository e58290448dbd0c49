#include "core/backends/gtk/gtk_tray.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace ferrow_core::platform::gtk {

struct GtkTray::Item {
  std::string id;
  std::function<void(const std::string&)> on_menu;
  GtkWidget* widget = nullptr;
};

namespace {

void on_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<GtkTray::Item*>(data);
  if (item->on_menu) item->on_menu(item->id);
}

}  // namespace

void GtkTray::attach(std::string id_prefix, std::filesystem::path icon_file) {
  id_prefix_ = std::move(id_prefix);
  icon_file_ = std::move(icon_file);
}

tl::expected<void, std::string> GtkTray::create(TrayConfig config) {
  if (icon_file_.empty()) return tl::unexpected(fmt::format("the tray needs the application icon {}", config.icon));
  if (indicator_) return tl::unexpected(std::string("the tray icon exists already"));
  config_ = std::move(config);
  const auto& cfg = config_;

  GtkWidget* menu = gtk_menu_new();
  GtkWidget* first_item = nullptr;
  for (const auto& entry : cfg.items) {
    GtkWidget* widget = nullptr;
    switch (entry.kind) {
      case TrayItem::Kind::separator:
        widget = gtk_separator_menu_item_new();
        break;
      case TrayItem::Kind::check:
        widget = gtk_check_menu_item_new_with_label(entry.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked);
        break;
      case TrayItem::Kind::item:
        widget = gtk_menu_item_new_with_label(entry.label.c_str());
        break;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
    if (entry.kind == TrayItem::Kind::separator) continue;
    auto item = std::make_unique<Item>();
    item->on_menu = cfg.on_menu;
    item->id = entry.id;
    item->widget = widget;
    // The class handler of a check item has already flipped its mark when this runs.
    g_signal_connect(widget, "activate", G_CALLBACK(on_activate), item.get());
    if (!first_item) first_item = widget;
    items_[entry.id] = std::move(item);
  }

  const std::string id = id_prefix_ + "-" + cfg.id;
  AppIndicator* indicator =
      app_indicator_new(id.c_str(), icon_file_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) {
    for (auto& [item_id, item] : items_) g_signal_handlers_disconnect_by_data(item->widget, item.get());
    items_.clear();
    gtk_widget_destroy(menu);
    return tl::unexpected(std::string("the tray icon could not be created"));
  }
  app_indicator_set_title(indicator, cfg.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // AppIndicator items have no primary activation: hosts open the menu on a left click. The
  // secondary activation (a middle click; some hosts send it for a left click) runs the first item,
  // "Open …", which does what a left click would.
  if (first_item) app_indicator_set_secondary_activate_target(indicator, first_item);
  indicator_ = adopt(G_OBJECT(indicator));
  return {};
}

GtkTray::GtkTray() = default;

GtkTray::~GtkTray() {
  for (auto& [id, item] : items_) g_signal_handlers_disconnect_by_data(item->widget, item.get());
}

std::optional<bool> GtkTray::checked(const std::string& id) {
  const auto it = items_.find(id);
  if (it == items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second->widget)) return std::nullopt;
  return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(it->second->widget)) != FALSE;
}

void GtkTray::set_checked(const std::string& id, bool checked) {
  const auto it = items_.find(id);
  if (it == items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second->widget)) return;
  // Setting the mark emits "toggled" only, not "activate": no menu event comes back.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second->widget), checked);
}

}  // namespace ferrow_core::platform::gtk
