#pragma once
// Desktop notifications through GNotification. A click reaches the program through the
// notification's default action, the application action "open-route" with the route as its target.
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gio/gio.h>
#include <tl/expected.hpp>

#include "core/backends/gtk/gobject_ptr.hpp"
#include "core/platform/notifier.hpp"

namespace ferrow_core::platform::gtk {

class GtkNotifier final : public Notifier {
 public:
  GtkNotifier() = default;
  ~GtkNotifier() override;
  GtkNotifier(const GtkNotifier&) = delete;
  GtkNotifier& operator=(const GtkNotifier&) = delete;

  // Adds the "open-route" action to the application; notifications show the icon file.
  void attach(GApplication* app, std::filesystem::path icon_file);

  // Any thread: the notification is sent from the main thread.
  tl::expected<void, std::string> notify(const Notification& notification, std::function<void()> on_click) override;

 private:
  // Main thread. on_click runs on the main thread when the user clicks the notification.
  tl::expected<void, std::string> send(const Notification& notification, std::function<void()> on_click);
  static void on_open_route(GSimpleAction* action, GVariant* parameter, gpointer data);

  GApplication* app_ = nullptr;
  GObjectPtr<GSimpleAction> action_;
  std::filesystem::path icon_file_;
  // What a click does, by route ("" for none); every notification with that route does the same.
  std::map<std::string, std::function<void()>> clicks_;
  unsigned sent_ = 0;
};

}  // namespace ferrow_core::platform::gtk
