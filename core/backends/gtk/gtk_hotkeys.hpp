#pragma once
// System-wide shortcuts through keybinder (X11 key grabs).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/platform/hotkeys.hpp"

namespace ferrow_core::platform::gtk {

// "CmdOrCtrl+Shift+U" → "<Ctrl><Shift>U", the accelerator text keybinder understands.
tl::expected<std::string, std::string> keybinder_accelerator(std::string_view accelerator);

class GtkHotkeys final : public Hotkeys {
 public:
  // Main thread. The handler runs on the main thread when the keys are pressed (not released).
  tl::expected<void, std::string> add(const std::string& accelerator, std::function<void()> on_press) override;

 private:
  bool initialised_ = false;
  // Stable addresses: keybinder keeps a pointer to each handler.
  std::map<std::string, std::unique_ptr<std::function<void()>>> handlers_;
};

}  // namespace ferrow_core::platform::gtk
