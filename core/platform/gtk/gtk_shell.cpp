/*
 * Joins the application's windows, tray, notifications and web context to one GTK application and
 * its main loop. build() must come first: it opens the display, registers the application and
 * prepares what the windows need, or hands a second start over to the first process. run() then
 * enters the loop, where on_command_line() posts start(), which creates the windows and calls
 * ready. exit() posts quit(), which saves window placement and ends the loop. Until start() has
 * run, window calls do nothing or give an empty answer.
 */
#include "core/platform/gtk/gtk_shell.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include <fmt/format.h>
#include <glib-unix.h>
#include <nlohmann/json.hpp>

#include "core/assets.hpp"
#include "core/log.hpp"
#include "core/platform/gtk/gtk_main.hpp"
#include "core/platform/gtk/gtk_notify.hpp"
#include "core/platform/gtk/gtk_placement.hpp"
#include "core/platform/gtk/gtk_scheme.hpp"
#include "core/platform/gtk/gtk_tray.hpp"
#include "core/platform/gtk/gtk_trust.hpp"
#include "core/platform/gtk/gtk_windows.hpp"
#include "core/platform/os.hpp"

namespace ferrow_core::platform {

// --- the backend's entry points ---

std::unique_ptr<Shell> make_shell(int argc, char** argv) {
  return std::make_unique<gtk::GtkShell>(std::vector<std::string>(argv, argv + argc));
}

// The web process helper that the linked WebKitGTK starts for every page, beside the library.
bool webview_runtime_installed() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&webkit_get_major_version), &info) || !info.dli_fname) return false;
  // dladdr tells which file the WebKit function was loaded from, and the helper is looked for
  // relative to it. For a library in /usr/lib/x86_64-linux-gnu that is
  // /usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess; it must also be executable by this
  // user.
  const auto helper = std::filesystem::path(info.dli_fname).parent_path() / "webkit2gtk-4.1" / "WebKitWebProcess";
  return ::access(helper.c_str(), X_OK) == 0;
}

bool ask_yes_no(const std::string& caption, const std::string& text) {
  if (!gtk_init_check(nullptr, nullptr)) {
    // Nobody can be asked without a display: the message goes to standard error.
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    return false;
  }
  // The text goes through "%s", so a percent sign in it is shown as it is instead of being read as
  // a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_YES_NO, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  // Closing the dialog without choosing a button counts as no.
  return answer == GTK_RESPONSE_YES;
}

namespace gtk {
namespace {

auto logger() { return log::get("ferrow_core::shell"); }

// The pointers lead into the strings of `args`, so they hold only while that vector lives and is
// not changed. The closing null is what C code expects at the end of argv.
std::vector<char*> c_args(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& arg : args) out.push_back(arg.data());
  out.push_back(nullptr);
  return out;
}

std::string display_error() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as unset. When both have a value, the message names
  // the X11 one.
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
  return fmt::format("cannot open the display {}", x11 && *x11 ? x11 : wayland);
}

bool write_if_changed(const std::filesystem::path& file, const std::string& bytes) {
  {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream current;
    if (in) current << in.rdbuf();
    // A file that already holds these bytes is left alone and counts as success. The inner block
    // closes the reading stream before the file is opened again and truncated.
    if (in && current.str() == bytes) return true;
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

// Decoded at the largest size a window icon is drawn at, not at the size of the file.
void set_default_window_icon(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // This signal comes while the data is being written to the loader, so it is connected first. The
  // longer side becomes 128 and the other follows in proportion: 512 by 256 becomes 128 by 64,
  // while 64 by 64 is left as it is.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* self, int width, int height, gpointer) {
                     constexpr int largest = 128;
                     const int longest = std::max(width, height);
                     if (longest > largest)
                       gdk_pixbuf_loader_set_size(self, width * largest / longest, height * largest / longest);
                   }),
                   nullptr);
  const bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  // The loader has to be closed before it is released, even after a failed write. Closing also
  // reports image data that ends too early.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  if (GdkPixbuf* icon = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
    gtk_window_set_default_icon(icon);
  }
  // The pixbuf belongs to the loader; GTK holds its own reference to the default icon by now.
  g_object_unref(loader);
}

}  // namespace

// The constructing thread is taken as the main thread, and on_main_thread() compares against it,
// so the shell has to be created there.
GtkShell::GtkShell(std::vector<std::string> args) : args_(std::move(args)), main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() {
  // Nothing is torn down at exit; these only stop GTK from calling back into freed objects.
  windows_.reset();
  tray_.reset();
  notifier_.reset();
}

tl::expected<void, std::string> GtkShell::open_display() {
  int argc = static_cast<int>(args_.size());
  auto argv_storage = c_args(args_);
  char** argv = argv_storage.data();
  if (!gtk_init_check(&argc, &argv)) return tl::unexpected(display_error());
  // GTK took its own options (--display, ...) out of the arguments.
  args_.assign(argv, argv + argc);
  return {};
}

tl::expected<void, std::string> GtkShell::build(ShellConfig config) {
  config_ = std::move(config);
  const Context& context = *config_.context;
  // The display comes first because GTK needs it for everything after, and because GTK's own
  // options must be out of args_ before the arguments are passed on.
  if (auto opened = open_display(); !opened) return opened;
  if (!webview_runtime_installed()) return tl::unexpected(std::string("the WebKitGTK web process is not installed"));
  g_set_application_name(context.product_name.c_str());

  // With this flag the arguments of every start arrive at the first instance through
  // "command-line", which on_command_line() handles.
  app_ = gtk_application_new(context.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    std::string message = fmt::format("cannot register the application on the session bus: {}", error->message);
    g_error_free(error);
    return tl::unexpected(message);
  }
  // Does not return for a second start, so the data folder, icon file and web context below are
  // touched only by the first instance.
  if (g_application_get_is_remote(G_APPLICATION(app_))) hand_over_to_first_instance();

  if (auto base = roaming_data_dir()) data_dir_ = *base / context.identifier;
  // Without a data folder the placement store is given an empty path.
  placement_ = std::make_unique<PlacementStore>(data_dir_.empty() ? std::filesystem::path() : data_dir_ / "window-state.json");
  // Runs before the notifier is made, which takes icon_file_ in its constructor.
  prepare_icon();
  prepare_web_context();
  notifier_ = std::make_unique<Notifier>(G_APPLICATION(app_), icon_file_);

  // A polite end on SIGTERM and SIGINT: window placement is written first.
  for (int signal : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          // GLib calls this from the main loop, not inside the signal handler, so ordinary code
          // may run here. The source stays installed, so a second signal during shutdown does not
          // kill the process by default.
          static_cast<GtkShell*>(data)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  return {};
}

// A second start: the first instance gets this one's arguments and working folder, and this
// process ends with the first instance's answer.
void GtkShell::hand_over_to_first_instance() {
  auto argv = c_args(args_);
  // For a remote application this sends the command line to the first instance and waits for its
  // exit status.
  const int status = g_application_run(G_APPLICATION(app_), static_cast<int>(args_.size()), argv.data());
  // _Exit skips destructors and exit handlers, and with them the flushing of open streams, so that
  // is done by hand.
  std::fflush(nullptr);
  std::_Exit(status);
}

// The application icon: the windows' default icon, and a file for the tray and notifications,
// which take images by path.
void GtkShell::prepare_icon() {
  const Context& context = *config_.context;
  const auto icon = load_asset(context.assets, context.icon);
  // A missing icon is not an error for build(). icon_file_ then stays empty, notifications go out
  // without an image and create_tray() refuses.
  if (!icon) return;
  set_default_window_icon(icon->bytes);
  const auto folder = std::filesystem::path(g_get_user_cache_dir()) / context.identifier;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const auto file = folder / "icon.png";
  // The path is kept only when the folder exists and the file holds the current icon.
  if (!error && write_if_changed(file, icon->bytes)) icon_file_ = file;
}

// The pages' storage lives in the data folder; the schemes are registered before any page loads.
void GtkShell::prepare_web_context() {
  const Context& context = *config_.context;
  const auto cache = std::filesystem::path(g_get_user_cache_dir()) / context.identifier / "webkit";
  // Without a data folder, the pages' storage goes to the cache folder instead.
  const auto data = data_dir_.empty() ? cache : data_dir_ / "webkit";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  schemes_ = std::make_unique<Schemes>(config_, [this](WebKitWebView* view) -> std::optional<std::string> {
    // The web context is prepared before any window exists, so windows_ is looked up at each call
    // and may still be empty.
    return windows_ ? windows_->label_of(view) : std::nullopt;
  });
  schemes_->install(web_context_);
  trust_service_certificate(web_context_, config_.service_base);
}

int GtkShell::run(std::function<void()> ready) {
  ready_ = std::move(ready);
  auto argv = c_args(args_);
  const int status = g_application_run(G_APPLICATION(app_), static_cast<int>(args_.size()), argv.data());
  // After exit() its code is returned; if the loop ended in another way, GLib's status is.
  return exiting_ ? exit_code_.load() : status;
}

int GtkShell::on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (!g_application_command_line_get_is_remote(command_line)) {
    // Our own start: the loop runs from here on; the windows come first, then the core's set-up.
    if (!self->started_) {
      self->started_ = true;
      g_application_hold(app);
      post_to_main([self] { self->start(); });
    }
    return 0;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  // The strings are copied before the C array is freed. This branch runs in the first instance,
  // and the 0 returned below becomes the exit status of the second process.
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  if (self->config_.on_second_instance) self->config_.on_second_instance(std::move(args), cwd ? cwd : "");
  return 0;
}

void GtkShell::start() {
  WindowHooks hooks;
  hooks.allow_close = [this](const std::string& label) {
    // With no callback set, a window may close.
    return config_.allow_close ? config_.allow_close(label) : true;
  };
  hooks.open_external = [this](const std::string& url) {
    if (auto opened = open_url(url); !opened) logger()->warn("cannot open {}: {}", url, opened.error());
  };
  windows_ = std::make_unique<Windows>(app_, web_context_, *placement_, std::move(hooks));
  // The windows exist before ready_ is called, so the core's set-up can already show or address
  // them.
  windows_->create(config_.context->windows);
  if (ready_) ready_();
}

void GtkShell::exit(int code) {
  // Only the first call counts: later ones neither change the exit code nor post a second quit.
  if (exiting_.exchange(true)) return;
  exit_code_ = code;
  post_to_main([this] { quit(); });
}

void GtkShell::quit() {
  // Placement is saved while the windows still exist, before the loop is told to end.
  if (windows_) windows_->save_placements();
  g_application_quit(G_APPLICATION(app_));
}

void GtkShell::post(std::function<void()> fn) { post_to_main(std::move(fn)); }

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// --- windows ---

bool GtkShell::has_window(const std::string& label) { return windows_ && windows_->has(label); }

void GtkShell::show(const std::string& label) {
  if (windows_) windows_->show(label);
}

void GtkShell::hide(const std::string& label) {
  if (windows_) windows_->hide(label);
}

void GtkShell::unminimize(const std::string& label) {
  if (windows_) windows_->unminimize(label);
}

void GtkShell::focus(const std::string& label) {
  if (windows_) windows_->focus(label);
}

std::optional<bool> GtkShell::is_visible(const std::string& label) {
  // Empty, not false, as long as the windows have not been created.
  return windows_ ? windows_->is_visible(label) : std::nullopt;
}

std::optional<bool> GtkShell::is_focused(const std::string& label) {
  return windows_ ? windows_->is_focused(label) : std::nullopt;
}

void GtkShell::on_focus_lost(const std::string& label, std::function<void()> fn) {
  if (windows_) windows_->on_focus_lost(label, std::move(fn));
}

void GtkShell::start_drag(const std::string& label) {
  if (windows_) windows_->start_drag(label);
}

void GtkShell::emit(const std::string& event, const std::string& payload_json) {
  using nlohmann::json;
  // The payload is parsed and written again, so that only a JSON value ever reaches the script.
  auto payload = json::parse(payload_json, nullptr, false);
  // Text that is not valid JSON is passed on as null, so the event still reaches the pages.
  if (payload.is_discarded()) payload = nullptr;
  // Event "tick" with payload {"n":1} gives window.__ferrow && window.__ferrow.dispatch("tick",
  // {"n":1}). The first half skips pages without that object, and invalid UTF-8 is replaced where
  // dump would otherwise throw.
  const auto script = fmt::format("window.__ferrow && window.__ferrow.dispatch({}, {})",
                                  json(event).dump(-1, ' ', false, json::error_handler_t::replace),
                                  payload.dump(-1, ' ', false, json::error_handler_t::replace));
  // The script is finished on the calling thread; windows_ is looked at only on the main thread,
  // when the task runs.
  post_to_main([this, script] {
    if (windows_) windows_->evaluate_everywhere(script);
  });
}

// --- services ---

tl::expected<void, std::string> GtkShell::register_hotkey(const std::string& accelerator,
                                                          std::function<void()> on_press) {
  return hotkeys_.add(accelerator, std::move(on_press));
}

tl::expected<void, std::string> GtkShell::create_tray(TrayConfig config) {
  // The tray takes its image by path, so it depends on prepare_icon() having written the file.
  if (icon_file_.empty()) return tl::unexpected(fmt::format("the tray needs the application icon {}", config.icon));
  auto tray = Tray::create(std::move(config), config_.context->identifier, icon_file_);
  if (!tray) return tl::unexpected(tray.error());
  tray_ = std::move(*tray);
  return {};
}

std::optional<bool> GtkShell::tray_checked(const std::string& id) {
  return tray_ ? tray_->checked(id) : std::nullopt;
}

void GtkShell::set_tray_checked(const std::string& id, bool checked) {
  if (tray_) tray_->set_checked(id, checked);
}

void GtkShell::inhibit_sleep(bool on) {
  post([this, on] {
    // A cookie of 0 means that nothing is held. Repeated calls with true therefore take only one
    // inhibition, one call with false ends it, and a request that GTK refused with 0 can be tried
    // again.
    if (on && inhibit_cookie_ == 0 && app_) {
      const auto flags = static_cast<GtkApplicationInhibitFlags>(GTK_APPLICATION_INHIBIT_IDLE | GTK_APPLICATION_INHIBIT_SUSPEND);
      inhibit_cookie_ = gtk_application_inhibit(app_, nullptr, flags, "Keeping the computer awake");
    } else if (!on && inhibit_cookie_ != 0) {
      gtk_application_uninhibit(app_, inhibit_cookie_);
      inhibit_cookie_ = 0;
    }
  });
}

tl::expected<void, std::string> GtkShell::open_url(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string message = error ? error->message : "no handler";
  g_clear_error(&error);
  return tl::unexpected(message);
}

tl::expected<void, std::string> GtkShell::notify(const Notification& notification, std::function<void()> on_click) {
  // On the thread that runs the main loop the notification is sent directly: waiting below for a
  // posted task would block the very loop that has to run it.
  if (g_main_context_is_owner(g_main_context_default())) return notifier_->send(notification, std::move(on_click));
  // Shared with the posted task, which may run after this function has given up waiting and must
  // still have a promise to fill.
  auto answer = std::make_shared<std::promise<tl::expected<void, std::string>>>();
  auto future = answer->get_future();
  post_to_main([this, answer, notification, on_click = std::move(on_click)]() mutable {
    answer->set_value(notifier_->send(notification, std::move(on_click)));
  });
  // Giving up does not withdraw the task, so the notification can still appear after this error
  // was returned.
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return tl::unexpected(std::string("the main loop did not take the notification"));
  }
  return future.get();
}

}  // namespace gtk
}  // namespace ferrow_core::platform
