#pragma once
// The display of a Wayland session. The global hotkey, windows kept on top and window placement
// need X11, so unless the user chose a GDK backend the program goes through XWayland (GTK's X11
// backend) where it is there, and otherwise runs natively without those facilities.
#include <string>

namespace ferrow_core::platform::gtk {

struct SessionDisplays {
  std::string wayland;      // WAYLAND_DISPLAY
  std::string x11;          // DISPLAY: XWayland's, in a Wayland session that has it
  std::string gdk_backend;  // GDK_BACKEND: the user's own choice
};

SessionDisplays session_displays();

// Whether to ask GTK for its X11 backend first.
bool prefer_xwayland(const SessionDisplays& session);

// gtk_init_check, through XWayland when preferred and it opens; false when no display opens.
// Logs one line when it goes through XWayland, and one warning for each facility a display that
// is not X11 lacks.
bool open_session_display(int* argc, char*** argv);

}  // namespace ferrow_core::platform::gtk
