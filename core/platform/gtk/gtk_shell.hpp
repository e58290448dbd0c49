/*
 * Implements the Shell interface with GTK and WebKitGTK. One object keeps the configuration, the
 * GtkApplication, the web context and the helpers for windows, tray and notifications. build takes
 * the configuration and reports failure as text, and run takes a callback and gives back an int.
 * The public overrides are what the rest of the program calls, while the private steps and state
 * stay inside this class.
 */
#pragma once
// The desktop shell: a GtkApplication (single instance on the session bus) with WebKitGTK windows.
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/platform/gtk/gtk_hotkey.hpp"
#include "core/platform/shell.hpp"

namespace ferrow_core::platform::gtk {

// Declared only by name, so this header needs none of their definitions. The unique_ptr members
// below can be destroyed only where these types are complete, so the destructor must be defined in
// a source file that includes them.
class PlacementStore;
class Schemes;
class Windows;
class Tray;
class Notifier;

class GtkShell final : public Shell {
 public:
  explicit GtkShell(std::vector<std::string> args);
  ~GtkShell() override;

  tl::expected<void, std::string> build(ShellConfig config) override;
  int run(std::function<void()> ready) override;
  void exit(int code) override;
  void post(std::function<void()> fn) override;
  bool on_main_thread() const override;
  std::vector<std::string> args() const override { return args_; }

  bool has_window(const std::string& label) override;
  void show(const std::string& label) override;
  void hide(const std::string& label) override;
  void unminimize(const std::string& label) override;
  void focus(const std::string& label) override;
  std::optional<bool> is_visible(const std::string& label) override;
  std::optional<bool> is_focused(const std::string& label) override;
  void on_focus_lost(const std::string& label, std::function<void()> fn) override;
  void start_drag(const std::string& label) override;

  void emit(const std::string& event, const std::string& payload_json) override;

  tl::expected<void, std::string> register_hotkey(const std::string& accelerator, std::function<void()> on_press) override;
  tl::expected<void, std::string> create_tray(TrayConfig config) override;
  std::optional<bool> tray_checked(const std::string& id) override;
  void set_tray_checked(const std::string& id, bool checked) override;
  tl::expected<void, std::string> open_url(const std::string& url) override;
  tl::expected<void, std::string> notify(const Notification& notification, std::function<void()> on_click) override;
  void inhibit_sleep(bool on) override;

 private:
  tl::expected<void, std::string> open_display();
  [[noreturn]] void hand_over_to_first_instance();
  void prepare_icon();
  void prepare_web_context();
  void start();
  void quit();
  // Static because a C callback has no this pointer, so an object can reach it only through data.
  static int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data);

  std::vector<std::string> args_;
  std::thread::id main_thread_;
  ShellConfig config_;
  // The raw pointers here are not released with the object; a reference held through them has to
  // be dropped explicitly.
  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::filesystem::path data_dir_;
  std::filesystem::path icon_file_;
  // Members are destroyed in reverse order, so the notifier, tray and windows go before the
  // schemes and the placement store. Reordering these lines changes that.
  std::unique_ptr<PlacementStore> placement_;
  std::unique_ptr<Schemes> schemes_;
  std::unique_ptr<Windows> windows_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<Notifier> notifier_;
  Hotkeys hotkeys_;
  std::function<void()> ready_;
  bool started_ = false;
  std::atomic<bool> exiting_ = false;
  std::atomic<int> exit_code_ = 0;
  guint inhibit_cookie_ = 0;
};

}  // namespace ferrow_core::platform::gtk
