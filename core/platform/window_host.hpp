#pragma once
// The application's windows by label, and events to their pages.
#include <functional>
#include <optional>
#include <string>

namespace ferrow_core::platform {

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Main thread only. Failures of the window system are dropped.
  virtual bool has_window(const std::string& label) = 0;
  virtual void show(const std::string& label) = 0;
  virtual void hide(const std::string& label) = 0;
  virtual void unminimize(const std::string& label) = 0;
  virtual void focus(const std::string& label) = 0;
  virtual std::optional<bool> is_visible(const std::string& label) = 0;
  virtual std::optional<bool> is_focused(const std::string& label) = 0;
  virtual void on_focus_lost(const std::string& label, std::function<void()> fn) = 0;
  // Starts moving the window with the pointer (a frameless window's drag handle).
  virtual void start_drag(const std::string& label) = 0;

  // Sends an event to every page. Any thread.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
};

}  // namespace ferrow_core::platform
