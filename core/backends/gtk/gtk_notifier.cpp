/*
 * Sends notifications from the main thread and routes clicks back to callbacks. attach must come
 * first, as it supplies the application and adds the action that a click activates. notify passes
 * the work to send, which files the callback in clicks_ under the route; on_open_route looks it up
 * by the route the click carries.
 */
#include "core/backends/gtk/gtk_notifier.hpp"

#include <chrono>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "core/backends/gtk/gtk_main.hpp"

namespace ferrow_core::platform::gtk {

void GtkNotifier::attach(GApplication* app, std::filesystem::path icon_file) {
  app_ = app;
  icon_file_ = std::move(icon_file);
  action_ = adopt(g_simple_action_new("open-route", G_VARIANT_TYPE_STRING));
  g_signal_connect(action_.get(), "activate", G_CALLBACK(on_open_route), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action_.get()));
}

GtkNotifier::~GtkNotifier() {
  if (!action_) return;
  g_signal_handlers_disconnect_by_data(action_.get(), this);
  g_action_map_remove_action(G_ACTION_MAP(app_), "open-route");
}

tl::expected<void, std::string> GtkNotifier::notify(const Notification& notification, std::function<void()> on_click) {
  // On the main thread it sends directly: waiting there for a queued task would block the very
  // loop that has to run it.
  if (g_main_context_is_owner(g_main_context_default())) return send(notification, std::move(on_click));
  // Shared with the queued task, which may run after this call has timed out and must still have a
  // promise to fulfil.
  auto answer = std::make_shared<std::promise<tl::expected<void, std::string>>>();
  auto future = answer->get_future();
  post_to_main([this, answer, notification, on_click = std::move(on_click)]() mutable {
    answer->set_value(send(notification, std::move(on_click)));
  });
  // A timeout does not withdraw the task, so the notification can still appear after the error is
  // returned.
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return tl::unexpected(std::string("the main loop did not take the notification"));
  }
  return future.get();
}

tl::expected<void, std::string> GtkNotifier::send(const Notification& notification, std::function<void()> on_click) {
  if (!app_ || !g_application_get_dbus_connection(app_)) {
    return tl::unexpected(std::string("no session bus: notifications cannot be shown"));
  }
  const std::string route = notification.route.value_or("");
  clicks_[route] = std::move(on_click);

  auto note = adopt(g_notification_new(notification.title.c_str()));
  g_notification_set_body(note.get(), notification.body.c_str());
  // The "app." prefix addresses the application's own action map, and the "s" target matches the
  // string type the action was declared with.
  g_notification_set_default_action_and_target(note.get(), "app.open-route", "s", route.c_str());
  if (!icon_file_.empty()) {
    auto file = adopt(g_file_new_for_path(icon_file_.c_str()));
    auto icon = adopt(g_file_icon_new(file.get()));
    g_notification_set_icon(note.get(), icon.get());
  }
  // A fresh id each time, toast-1 and then toast-2, because a notification sent under an id
  // already in use replaces the earlier one.
  const auto id = fmt::format("toast-{}", ++sent_);
  g_application_send_notification(app_, id.c_str(), note.get());
  return {};
}

void GtkNotifier::on_open_route(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* self = static_cast<GtkNotifier*>(data);
  const std::string route = parameter ? g_variant_get_string(parameter, nullptr) : "";
  const auto it = self->clicks_.find(route);
  if (it == self->clicks_.end()) return;
  // Called through a copy, since the callback may send a notification for the same route and so
  // overwrite the entry while it runs.
  auto click = it->second;
  click();
}

}  // namespace ferrow_core::platform::gtk
