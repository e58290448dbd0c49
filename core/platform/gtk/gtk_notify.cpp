/*
 * Sends desktop notifications and routes clicks on them back to callbacks. send() files the
 * callback under the notification's route and puts that route in the action's target; a click
 * activates the action, and on_open_route() looks the route up again.
 */
#include "core/platform/gtk/gtk_notify.hpp"

#include <fmt/format.h>

namespace ferrow_core::platform::gtk {

Notifier::Notifier(GApplication* app, std::filesystem::path icon_file)
    : app_(app), action_(g_simple_action_new("open-route", G_VARIANT_TYPE_STRING)), icon_file_(std::move(icon_file)) {
  g_signal_connect(action_, "activate", G_CALLBACK(on_open_route), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action_));
}

Notifier::~Notifier() {
  g_signal_handlers_disconnect_by_data(action_, this);
  g_action_map_remove_action(G_ACTION_MAP(app_), "open-route");
  g_object_unref(action_);
}

tl::expected<void, std::string> Notifier::send(const Notification& notification, std::function<void()> on_click) {
  // Checked before the callback is stored, so a failed send leaves earlier clicks as they were.
  if (!g_application_get_dbus_connection(app_)) {
    return tl::unexpected(std::string("no session bus: notifications cannot be shown"));
  }
  const std::string route = notification.route.value_or("");
  // A later notification with the same route replaces the callback for earlier ones too.
  clicks_[route] = std::move(on_click);

  GNotification* note = g_notification_new(notification.title.c_str());
  g_notification_set_body(note, notification.body.c_str());
  g_notification_set_default_action_and_target(note, "app.open-route", "s", route.c_str());
  if (!icon_file_.empty()) {
    GFile* file = g_file_new_for_path(icon_file_.c_str());
    GIcon* icon = g_file_icon_new(file);
    g_notification_set_icon(note, icon);
    g_object_unref(icon);
    g_object_unref(file);
  }
  // A new id each time keeps one notification from replacing another.
  const auto id = fmt::format("toast-{}", ++sent_);
  g_application_send_notification(app_, id.c_str(), note);
  g_object_unref(note);
  return {};
}

void Notifier::on_open_route(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* self = static_cast<Notifier*>(data);
  const std::string route = parameter ? g_variant_get_string(parameter, nullptr) : "";
  const auto it = self->clicks_.find(route);
  if (it == self->clicks_.end()) return;
  // Copied, because the callback may call send() and overwrite this map entry while it runs.
  auto click = it->second;
  click();
}

}  // namespace ferrow_core::platform::gtk
