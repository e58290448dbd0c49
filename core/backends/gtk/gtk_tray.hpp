#pragma once
// The tray icon and its menu, as an Ayatana AppIndicator (StatusNotifierItem, or an XEmbed icon
// where the desktop has no StatusNotifier host).
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "core/backends/gtk/gobject_ptr.hpp"
#include "core/platform/tray.hpp"

namespace ferrow_core::platform::gtk {

class GtkTray final : public Tray {
 public:
  GtkTray();
  ~GtkTray() override;
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  // id_prefix makes the indicator's id unique on the session (the application id); the icon is
  // the image file the indicator shows. Before create().
  void attach(std::string id_prefix, std::filesystem::path icon_file);

  // Main thread.
  tl::expected<void, std::string> create(TrayConfig config) override;
  std::optional<bool> checked(const std::string& id) override;
  void set_checked(const std::string& id, bool checked) override;

  struct Item;  // one clickable menu entry

 private:
  std::string id_prefix_;
  std::filesystem::path icon_file_;
  TrayConfig config_;
  GObjectPtr<GObject> indicator_;  // the AppIndicator, which holds the menu
  std::map<std::string, std::unique_ptr<Item>> items_;
};

}  // namespace ferrow_core::platform::gtk
