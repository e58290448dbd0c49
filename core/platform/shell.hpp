#pragma once
// The window shell and its services, as the core needs them. One backend per folder beside this
// file fills it in; the executable links exactly one backend, which provides make_shell().
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/context.hpp"

namespace ferrow_core::platform {

// Finishes one page → native call: ok with a JSON answer, or a failure whose body is a JSON string.
using Reply = std::function<void(bool ok, std::string json)>;

struct ShellConfig {
  const Context* context = nullptr;
  std::string service_base;  // its origin is allowed by the pages' content-security policy
  // Called on the main thread when another start of the program hands over its arguments.
  std::function<void(std::vector<std::string> args, std::string cwd)> on_second_instance;
  // A page called a command. Runs on the main thread; reply may be called later, from any thread.
  std::function<void(const std::string& label, const std::string& command, const std::string& body, Reply reply)>
      on_invoke;
  // Asked before a window closes on a user's request; false keeps it open.
  std::function<bool(const std::string& label)> allow_close;
};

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

struct Notification {
  std::string title;
  std::string body;
  std::optional<std::string> route;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Registers the services and prepares the application without creating a window. A second
  // start of the program hands its arguments to the first here and ends the process.
  virtual tl::expected<void, std::string> build(ShellConfig config) = 0;
  // Runs the event loop: creates the windows of the context (hidden), then calls ready once on the
  // main thread. Returns the exit code when the application ends.
  virtual int run(std::function<void()> ready) = 0;
  // Ends the event loop with this exit code. Any thread.
  virtual void exit(int code) = 0;
  // Runs fn on the main thread. Any thread.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;

  // The process's arguments, program path first, without the backend's own options.
  virtual std::vector<std::string> args() const = 0;

  // Windows, by label; main thread only. Failures of the window system are dropped.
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

  // Services; main thread.
  virtual tl::expected<void, std::string> register_hotkey(const std::string& accelerator,
                                                          std::function<void()> on_press) = 0;
  virtual tl::expected<void, std::string> create_tray(TrayConfig config) = 0;
  virtual std::optional<bool> tray_checked(const std::string& id) = 0;
  virtual void set_tray_checked(const std::string& id, bool checked) = 0;
  virtual tl::expected<void, std::string> open_url(const std::string& url) = 0;
  // Holds off idle and suspend while on (keep-awake). Any thread.
  virtual void inhibit_sleep(bool on) = 0;
  // Shows a desktop notification; on_click runs on the main thread when the user clicks it.
  // Any thread.
  virtual tl::expected<void, std::string> notify(const Notification& notification, std::function<void()> on_click) = 0;
};

// Provided by the linked backend. Takes the backend's own options out of the arguments.
std::unique_ptr<Shell> make_shell(int argc, char** argv);

// The start-up failure path, when no shell could be built: whether the web-view runtime looks
// installed, and a Yes/No question to the user (false when nobody can be asked).
bool webview_runtime_installed();
bool ask_yes_no(const std::string& caption, const std::string& text);

}  // namespace ferrow_core::platform
