/*
 * Owns the desktop facilities as members of one object and lends them to the core by reference, so
 * none may be used after the backend is gone. The constructor only prepares the event loop;
 * build() then connects the parts, and its callbacks capture this object.
 */
#pragma once
// The desktop backend: GTK 3 windows with WebKitGTK 4.1 web views, an Ayatana tray icon,
// keybinder shortcuts and GIO services, each facility in its own part.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "core/backends/gtk/gobject_ptr.hpp"
#include "core/backends/gtk/gtk_event_loop.hpp"
#include "core/backends/gtk/gtk_file_chooser.hpp"
#include "core/backends/gtk/gtk_hotkeys.hpp"
#include "core/backends/gtk/gtk_message_box.hpp"
#include "core/backends/gtk/gtk_notifier.hpp"
#include "core/backends/gtk/gtk_opener.hpp"
#include "core/backends/gtk/gtk_sleep_inhibitor.hpp"
#include "core/backends/gtk/gtk_tray.hpp"
#include "core/backends/gtk/gtk_trust.hpp"
#include "core/backends/gtk/gtk_window_host.hpp"
#include "core/platform/backend.hpp"

namespace ferrow_core::platform::gtk {

class PlacementStore;
class Schemes;

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(std::vector<std::string> args);
  // Defined in the source file, where PlacementStore and Schemes are complete types; their
  // unique_ptr members could not be destroyed from here.
  ~GtkBackend() override;

  // Stops at the first failure (display, web runtime or instance registration), which leaves the
  // later parts unattached.
  tl::expected<void, std::string> build(BuildConfig config) override;

  EventLoop& loop() override { return event_loop_; }
  WindowHost& windows() override { return window_host_; }
  // The event loop fills this role too, since it registers the application's identifier.
  SingleInstance& single_instance() override { return event_loop_; }
  Tray& tray() override { return tray_; }
  Notifier& notifier() override { return notifier_; }
  Hotkeys& hotkeys() override { return hotkeys_; }
  Opener& opener() override { return opener_; }
  SleepInhibitor& sleep_inhibitor() override { return sleep_inhibitor_; }
  MessageBox& message_box() override { return message_box_; }
  FileChooser& file_chooser() override { return file_chooser_; }

 private:
  void prepare_icon();
  void prepare_web_context();

  BuildConfig config_;
  GtkEventLoop event_loop_;
  GtkSleepInhibitor sleep_inhibitor_;
  GtkOpener opener_;
  GtkMessageBox message_box_;
  GtkFileChooser file_chooser_;
  GtkHotkeys hotkeys_;
  // Stays empty when the platform gives no data folder; web storage then goes under the cache
  // folder.
  std::filesystem::path data_dir_;
  // Set only once the icon has been loaded and its file written or found unchanged.
  std::filesystem::path icon_file_;
  // Declared before window_host_, which is given the store, and so destroyed after it.
  std::unique_ptr<PlacementStore> placement_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::unique_ptr<Schemes> schemes_;
  GtkWindowHost window_host_;
  GtkTray tray_;
  GtkNotifier notifier_;
  // Declared last and destroyed first, while the window host that its callback releases still
  // exists.
  ServiceTrust trust_;
};

}  // namespace ferrow_core::platform::gtk
