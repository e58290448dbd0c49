/*
 * Decides which GDK backend to try and then initialises GTK. open_session_display takes a snapshot
 * of three environment variables, lets prefer_xwayland judge it, and falls back to GTK's own pick
 * when the X11 attempt fails.
 */
#include "core/backends/gtk/gtk_display.hpp"
#include "core/backends/gtk/gtk_log.hpp"

#include <cstdlib>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "core/base/log.hpp"

namespace ferrow_core::platform::gtk {
namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  // getenv returns null for an unset variable, which std::string cannot take; unset and empty
  // therefore look the same to callers.
  return value ? value : "";
}

bool is_x11(GdkDisplay* display) { return display && GDK_IS_X11_DISPLAY(display); }

// The hotkey module says it itself when it cannot register a shortcut.
void warn_missing_facilities() {
  logger()->warn("not an X11 display: windows cannot be kept above others");
  logger()->warn("not an X11 display: window positions are not restored, only sizes");
}

}  // namespace

SessionDisplays session_displays() {
  return {variable("WAYLAND_DISPLAY"), variable("DISPLAY"), variable("GDK_BACKEND")};
}

bool prefer_xwayland(const SessionDisplays& session) {
  // WAYLAND_DISPLAY=wayland-0 with DISPLAY=:0 and no GDK_BACKEND gives true; adding
  // GDK_BACKEND=x11, or dropping either display, gives false.
  return !session.wayland.empty() && !session.x11.empty() && session.gdk_backend.empty();
}

bool open_session_display(int* argc, char*** argv) {
  const auto session = session_displays();
  bool opened = false;
  if (prefer_xwayland(session)) {
    // Has to come before gtk_init_check, since the display is opened there.
    gdk_set_allowed_backends("x11");
    opened = gtk_init_check(argc, argv);
    if (opened) {
      logger()->info(
          "Wayland session: running through XWayland (GTK's X11 backend) for the global hotkey, the window kept on "
          "top and window placement; GDK_BACKEND=wayland runs natively without them");
      return true;
    }
    // No XWayland after all: the session's own display, as GTK picks it.
    gdk_set_allowed_backends(nullptr);
  }
  opened = gtk_init_check(argc, argv);
  if (opened && !is_x11(gdk_display_get_default())) warn_missing_facilities();
  return opened;
}

}  // namespace ferrow_core::platform::gtk
