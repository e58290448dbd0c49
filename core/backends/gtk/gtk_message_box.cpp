/*
 * Asks a yes-or-no question in a modal dialog that runs its own loop, so no application or main
 * loop has to be running. A separate check finds out whether WebKitGTK's helper program can be
 * executed.
 */
#include "core/backends/gtk/gtk_message_box.hpp"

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
  // dladdr gave the path of the loaded WebKit library, and the helper is looked for relative to
  // its folder: a library in /usr/lib leads to /usr/lib/webkit2gtk-4.1/WebKitWebProcess.
  const auto helper = std::filesystem::path(info.dli_fname).parent_path() / "webkit2gtk-4.1" / "WebKitWebProcess";
  return ::access(helper.c_str(), X_OK) == 0;
}

bool GtkMessageBox::ask(const Question& question) {
  if (!gtk_init_check(nullptr, nullptr)) {
    // Nobody can be asked without a display: the message goes to standard error.
    const auto& text = question.unasked.empty() ? question.text : question.unasked;
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    return false;
  }
  // The first paragraph is the headline; the rest explains it.
  const auto split = question.text.find("\n\n");
  // Without a blank line split is npos, so the whole text becomes the headline and no secondary
  // text is set.
  const auto headline = question.text.substr(0, split);
  // Passed through "%s" because GTK treats this argument as a printf format; a percent sign in the
  // text would otherwise be read as one.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", headline.c_str());
  if (split != std::string::npos)
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.text.substr(split + 2).c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), question.decline.c_str(), GTK_RESPONSE_NO, question.accept.c_str(),
                         GTK_RESPONSE_YES, nullptr);
  gtk_window_set_title(GTK_WINDOW(dialog), question.caption.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  // Closing the window yields a different response and so counts as declining.
  return answer == GTK_RESPONSE_YES;
}

}  // namespace ferrow_core::platform::gtk
