/*
 * Hands an address to the desktop's default handler and turns a failed launch into an error with
 * GLib's message.
 */
#include "core/backends/gtk/gtk_opener.hpp"

#include <gio/gio.h>

namespace ferrow_core::platform::gtk {

tl::expected<void, std::string> GtkOpener::open_url(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  return tl::unexpected(std::string(error ? error->message : "no handler"));
}

}  // namespace ferrow_core::platform::gtk
