#pragma once
// Desktop notifications through GNotification. A click reaches the program through the
// notification's default action, the application action "open-route" with the route as its target.
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gio/gio.h>
#include <tl/expected.hpp>

#include "core/platform/shell.hpp"

namespace ferrow_core::platform::gtk {

class Notifier {
 public:
  // Adds the "open-route" action to the application.
  Notifier(GApplication* app, std::filesystem::path icon_file);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Main thread. on_click runs on the main thread when the user clicks the notification.
  tl::expected<void, std::string> send(const Notification& notification, std::function<void()> on_click);

 private:
  static void on_open_route(GSimpleAction* action, GVariant* parameter, gpointer data);

  GApplication* app_;
  GSimpleAction* action_;
  std::filesystem::path icon_file_;
  // What a click does, by route ("" for none); every notification with that route does the same.
  std::map<std::string, std::function<void()>> clicks_;
  unsigned sent_ = 0;
};

}  // namespace ferrow_core::platform::gtk
