/*
 * Checks that WebKitGTK's helper program is present and asks a yes-or-no question in a modal
 * dialog that runs its own loop, so neither needs a running application.
 */
#include "core/platform/gtk/gtk_message_box.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace ferrow_core::platform::gtk {

bool GtkMessageBox::web_runtime_installed() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&webkit_get_major_version), &info) || !info.dli_fname) return false;
  // The helper is sought beside the loaded library: a library in /usr/lib gives
  // /usr/lib/webkit2gtk-4.1/WebKitWebProcess.
  const auto helper = std::filesystem::path(info.dli_fname).parent_path() / "webkit2gtk-4.1" / "WebKitWebProcess";
  return ::access(helper.c_str(), X_OK) == 0;
}

bool GtkMessageBox::ask_yes_no(const std::string& caption, const std::string& text) {
  if (!gtk_init_check(nullptr, nullptr)) {
    // Nobody can be asked without a display: the message goes to standard error.
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    return false;
  }
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_YES_NO, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
  // The pending events are handled afterwards so that the dialog leaves the screen even if no main
  // loop follows.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return answer == GTK_RESPONSE_YES;
}

}  // namespace ferrow_core::platform::gtk
