#pragma once
// The tray icon and its menu, as an Ayatana AppIndicator (StatusNotifierItem, or an XEmbed icon
// where the desktop has no StatusNotifier host).
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "core/platform/shell.hpp"

namespace ferrow_core::platform::gtk {

class Tray {
 public:
  // Main thread. id_prefix makes the indicator's id unique on the session (the application id).
  static tl::expected<std::unique_ptr<Tray>, std::string> create(TrayConfig config, const std::string& id_prefix,
                                                                 const std::filesystem::path& icon_file);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  std::optional<bool> checked(const std::string& id) const;
  void set_checked(const std::string& id, bool checked);

  struct Item;  // one clickable menu entry

 private:
  Tray() = default;

  TrayConfig config_;
  void* indicator_ = nullptr;  // AppIndicator*
  void* menu_ = nullptr;       // GtkMenu*
  std::map<std::string, std::unique_ptr<Item>> items_;
};

}  // namespace ferrow_core::platform::gtk
