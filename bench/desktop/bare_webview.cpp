// The yardstick of the desktop benchmarks: the least a WebKitGTK window can be. One window of the
// main window's size with one web view.
//   bare-webview [--software] [--elements N]   a static page that builds N elements (a top bar with
//       its navigation and rows of cards, like the program's first content), waits two animation
//       frames and says "booted" through a script message, written to standard error;
//   bare-webview [--software] --roundtrip      the round-trip page served from a custom scheme, its
//       calls answered by a second custom scheme at once, on the main thread; its log lines are
//       written to standard error as "[js] ...".
// --software draws without GL compositing, as the desktop program does.
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* page_head =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare</title></head>"
    "<body style='background:#0d1230;color:#f3f2ff;font-family:sans-serif'><script>";

// Builds the elements in one go, then tells after two frames, as the program's page does.
constexpr const char* page_script = R"(
const add = (tag, parent, text) => {
  const e = document.createElement(tag);
  if (text) e.textContent = text;
  parent.appendChild(e);
  return e;
};
const bar = add('header', document.body);
add('b', bar, 'Bare window');
const nav = add('nav', bar);
for (const label of ['Tonight', 'Trending', 'Following', 'Settings']) add('button', nav, label);
const main = add('main', document.body);
add('h1', main, 'Tonight, decided.');
const grid = add('div', main);
grid.style.cssText = 'display:grid;grid-template-columns:repeat(3,1fr);gap:12px';
for (let n = 1; document.getElementsByTagName('*').length < WANT; n++) {
  const card = add('div', grid);
  card.style.cssText = 'background:#1b2250;border-radius:12px;padding:12px';
  add('b', card, 'Title ' + n);
  add('span', card, ' 2020 · 7.' + (n % 10));
}
requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.booted.postMessage('')));
)";

constexpr const char* page_origin = "ferrow://localhost";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void respond(WebKitURISchemeRequest* request, guint status, const std::string& body, const char* type) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", page_origin);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/roundtrip.html") return respond(request, 200, read_file(BENCH_PAGES "/roundtrip.html"), "text/html");
  if (path == "/profile.html") return respond(request, 200, read_file(BENCH_PAGES "/profile.html"), "text/html");
  if (path == "/roundtrip.js") return respond(request, 200, read_file(BENCH_PAGES "/roundtrip.js"), "text/javascript");
  respond(request, 404, "", "text/plain");
}

std::string request_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return {};
  std::string body;
  char buffer[16384];
  gsize read = 0;
  while (g_input_stream_read_all(stream, buffer, sizeof buffer, &read, nullptr, nullptr) && read > 0) body.append(buffer, read);
  g_object_unref(stream);
  return body;
}

// Answers every call at once: the log line is written, anything else gets a small record.
void serve_ipc(WebKitURISchemeRequest* request, gpointer) {
  const std::string command = std::string(webkit_uri_scheme_request_get_path(request)).substr(1);
  const auto args = nlohmann::json::parse(request_body(request), nullptr, false);
  if (command == "js_log" && args.is_object()) {
    std::fprintf(stderr, "[js] %s\n", args.value("msg", std::string()).c_str());
    std::fflush(stderr);
    return respond(request, 200, "null", "application/json");
  }
  const nlohmann::ordered_json info = {{"id", "bare"}, {"brand", "Bare"}, {"base", "https://bare.example"},
                                       {"color", "#5B4BE8"}, {"emoji", ""}, {"tagline", "The least a window can be."},
                                       {"scheme", "bare"}, {"packaged", false}, {"version", "1"}};
  respond(request, 200, info.dump(), "application/json");
}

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
  bool software = false, roundtrip = false;
  int elements = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--software") software = true;
    if (arg == "--roundtrip") roundtrip = true;
    if (arg == "--elements" && i + 1 < argc) elements = std::atoi(argv[++i]);
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "ferrow", serve_page, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", serve_ipc, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ferrow");
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::booted", G_CALLBACK(on_booted), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "booted");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 740);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  if (software) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  g_unix_signal_add(SIGINT, on_signal, nullptr);
  if (roundtrip) {
    const char* page = std::getenv("BENCH_PAGE");
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string("ferrow://localhost/") + (page ? page : "roundtrip.html")).c_str());
  } else {
    const std::string page = std::string(page_head) + "const WANT = " + std::to_string(elements) + ";" + page_script +
                             "</script></body></html>";
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "about:blank");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
