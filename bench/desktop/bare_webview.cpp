// The yardstick of the desktop start-up benchmark: the least a WebKitGTK window can be. One
// window of the main window's size with one web view that loads one static page; the page's
// script says "booted" through a script message, which is written to standard error.
// --software draws without GL compositing, as the desktop program does.
#include <csignal>
#include <cstdio>
#include <string_view>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* page =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare</title></head>"
    "<body style='background:#0d1230;color:#f3f2ff;font-family:sans-serif'><h1>Bare window</h1>"
    "<script>window.webkit.messageHandlers.booted.postMessage('');</script></body></html>";

void on_booted(WebKitUserContentManager*, gpointer, gpointer) {
  std::fprintf(stderr, "booted\n");
  std::fflush(stderr);
}

gboolean on_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open a display\n");
    return 1;
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::booted", G_CALLBACK(on_booted), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "booted");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 740);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  if (argc > 1 && std::string_view(argv[1]) == "--software") {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  g_unix_signal_add(SIGINT, on_signal, nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
