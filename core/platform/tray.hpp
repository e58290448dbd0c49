#pragma once
// The tray icon and its context menu.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace ferrow_core::platform {

struct TrayItem {
  enum class Kind { item, check, separator };
  std::string id;
  Kind kind = Kind::item;
  std::string label;
  bool checked = false;
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::string icon;  // asset path of the image
  std::vector<TrayItem> items;
  std::function<void(const std::string& id)> on_menu;  // main thread
  std::function<void()> on_left_click;               // main thread, on release
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Main thread. The icon lives until the process ends.
  virtual tl::expected<void, std::string> create(TrayConfig config) = 0;
  // A check item's mark; none for an unknown id or before create.
  virtual std::optional<bool> checked(const std::string& id) = 0;
  virtual void set_checked(const std::string& id, bool checked) = 0;
};

}  // namespace ferrow_core::platform
