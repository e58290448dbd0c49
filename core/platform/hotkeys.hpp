#pragma once
// System-wide keyboard shortcuts.
#include <functional>
#include <string>

#include <tl/expected.hpp>

namespace ferrow_core::platform {

class Hotkeys {
 public:
  virtual ~Hotkeys() = default;
  // Main thread. on_press runs on the main thread when the keys are pressed (not released).
  virtual tl::expected<void, std::string> add(const std::string& accelerator, std::function<void()> on_press) = 0;
};

}  // namespace ferrow_core::platform
