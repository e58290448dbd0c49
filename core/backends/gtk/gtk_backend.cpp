#include "core/backends/gtk/gtk_backend.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/base/context.hpp"
#include "core/base/log.hpp"
#include "core/bridge/assets.hpp"
#include "core/backends/gtk/gtk_log.hpp"
#include "core/backends/gtk/gtk_placement.hpp"
#include "core/backends/gtk/gtk_scheme.hpp"
#include "core/os/os.hpp"

namespace ferrow_core::platform {

std::unique_ptr<Backend> make_backend(int argc, char** argv) {
  return std::make_unique<gtk::GtkBackend>(std::vector<std::string>(argv, argv + argc));
}

namespace gtk {
namespace {

bool write_if_changed(const std::filesystem::path& file, const std::string& bytes) {
  {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream current;
    if (in) current << in.rdbuf();
    if (in && current.str() == bytes) return true;
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

// Decoded at the largest size a window icon is drawn at, not at the size of the file.
void set_default_window_icon(const std::string& bytes) {
  auto loader = adopt(gdk_pixbuf_loader_new());
  g_signal_connect(loader.get(), "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* self, int width, int height, gpointer) {
                     constexpr int largest = 128;
                     const int longest = std::max(width, height);
                     if (longest > largest)
                       gdk_pixbuf_loader_set_size(self, width * largest / longest, height * largest / longest);
                   }),
                   nullptr);
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  // The loader owns the picture; the default icon takes a reference of its own.
  if (GdkPixbuf* icon = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr) {
    gtk_window_set_default_icon(icon);
  }
}

}  // namespace

GtkBackend::GtkBackend(std::vector<std::string> args) : event_loop_(std::move(args)) {}

GtkBackend::~GtkBackend() = default;

tl::expected<void, std::string> GtkBackend::build(BuildConfig config) {
  config_ = std::move(config);
  const Context& context = *config_.context;
  // The pages load once the service's certificate is settled, so that their first requests to it
  // already see the outcome; the check runs off the main thread while GTK starts.
  window_host_.hold_pages();
  trust_.start(config_.service_base, config_.service_ca_file, [this] { window_host_.release_pages(); });
  if (auto opened = event_loop_.open_display(); !opened) return opened;
  if (!message_box_.web_runtime_installed())
    return tl::unexpected(std::string("the WebKitGTK web process is not installed"));
  g_set_application_name(context.product_name.c_str());
  if (auto registered = event_loop_.register_instance(context.identifier); !registered) return registered;

  if (auto base = roaming_data_dir()) data_dir_ = *base / context.identifier;
  placement_ = std::make_unique<PlacementStore>(data_dir_.empty() ? std::filesystem::path() : data_dir_ / "window-state.json");
  prepare_icon();
  prepare_web_context();
  notifier_.attach(event_loop_.application(), icon_file_);
  file_chooser_.attach(event_loop_.handle());
  sleep_inhibitor_.attach(event_loop_.handle());
  tray_.attach(context.identifier, icon_file_);

  WindowHooks hooks;
  hooks.allow_close = [this](const std::string& label) {
    return config_.allow_close ? config_.allow_close(label) : true;
  };
  hooks.open_external = [this](const std::string& url) {
    if (auto opened = opener_.open_url(url); !opened) logger()->warn("cannot open {}: {}", url, opened.error());
  };
  window_host_.attach(event_loop_.handle(), web_context_.get(), *placement_, std::move(hooks));
  event_loop_.on_start = [this, &context] { window_host_.create(context.windows); };
  // Window placement is written before the loop ends, on a polite end too.
  event_loop_.on_quit = [this] {
    window_host_.save_placements();
    file_chooser_.cancel_all();
  };
  event_loop_.end_on_termination_signals();
  return {};
}

// The application icon: the windows' default icon, and a file for the tray and notifications,
// which take images by path.
void GtkBackend::prepare_icon() {
  const Context& context = *config_.context;
  const auto icon = load_asset(context.assets, context.icon);
  if (!icon) return;
  set_default_window_icon(icon->bytes);
  const auto folder = std::filesystem::path(g_get_user_cache_dir()) / context.identifier;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const auto file = folder / "icon.png";
  if (!error && write_if_changed(file, icon->bytes)) icon_file_ = file;
}

// The pages' storage lives in the data folder; the schemes are registered before any page loads.
void GtkBackend::prepare_web_context() {
  const Context& context = *config_.context;
  const auto cache = std::filesystem::path(g_get_user_cache_dir()) / context.identifier / "webkit";
  const auto data = data_dir_.empty() ? cache : data_dir_ / "webkit";
  auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                       cache.c_str(), nullptr));
  web_context_ = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  schemes_ = std::make_unique<Schemes>(config_, [this](WebKitWebView* view) { return window_host_.label_of(view); });
  schemes_->install(web_context_.get());
  trust_.attach(web_context_.get());
}

}  // namespace gtk
}  // namespace ferrow_core::platform
