/*
 * Shows native open and save dialogs without blocking and hands each result to a callback. choose
 * stores the dialog with its answer in open_, which keeps both alive until the user responds or
 * cancel_all runs. Both paths end in finish, which takes the entry out of the map before calling
 * the answer, so a dialog is answered once.
 */
#include "core/backends/gtk/gtk_file_chooser.hpp"

namespace ferrow_core::platform::gtk {
namespace {

// GTK_FILE_CHOOSER() would name our class here, not GTK's interface.
::GtkFileChooser* gtk_chooser_of(gpointer dialog) {
  return G_TYPE_CHECK_INSTANCE_CAST(dialog, GTK_TYPE_FILE_CHOOSER, ::GtkFileChooser);
}

}  // namespace

GtkFileChooser::~GtkFileChooser() { cancel_all(); }

void GtkFileChooser::choose(const FileQuestion& question, FileAnswer answer) {
  const bool saving = question.purpose == FileQuestion::Purpose::save;
  GtkWindow* parent = app_ ? gtk_application_get_active_window(app_) : nullptr;
  // A null accept label makes GTK use its default wording; the last null does the same for the
  // cancel button.
  auto native = adopt(gtk_file_chooser_native_new(
      question.title.c_str(), parent, saving ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      question.accept_label.empty() ? nullptr : question.accept_label.c_str(), nullptr));
  ::GtkFileChooser* chooser = gtk_chooser_of(native.get());
  if (saving) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!question.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, question.suggested_name.c_str());
  }
  if (!question.filter_pattern.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, question.filter_name.c_str());
    gtk_file_filter_add_pattern(filter, question.filter_pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  auto* dialog = GTK_NATIVE_DIALOG(native.get());
  gtk_native_dialog_set_modal(dialog, TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), this);
  // Stored before the dialog is shown, so that a response finds its entry. The map's reference is
  // what keeps the native dialog alive after this method returns.
  open_[dialog] = OpenDialog{std::move(native), std::move(answer)};
  gtk_native_dialog_show(dialog);
}

void GtkFileChooser::on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::optional<std::filesystem::path> choice;
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autofree gchar* file = gtk_file_chooser_get_filename(gtk_chooser_of(dialog));
    // GTK gives no file name for a selection without a local path; that is answered like a
    // cancelled dialog.
    if (file) choice = std::filesystem::path(file);
  }
  static_cast<GtkFileChooser*>(data)->finish(dialog, std::move(choice));
}

// The dialog's last reference of ours goes with its entry, after the answer.
void GtkFileChooser::finish(GtkNativeDialog* dialog, std::optional<std::filesystem::path> choice) {
  // With the entry already out of the map, the answer may call choose again without disturbing
  // this one.
  auto open = open_.extract(dialog);
  if (open.empty()) return;
  g_signal_handlers_disconnect_by_data(dialog, this);
  open.mapped().answer(std::move(choice));
}

void GtkFileChooser::cancel_all() {
  // Starts from begin() each time because finish erases the entry and the answer it runs may
  // change the map.
  while (!open_.empty()) {
    GtkNativeDialog* dialog = open_.begin()->first;
    // Disconnected before hiding, so that no response can reach on_response while the dialog is
    // being cancelled.
    g_signal_handlers_disconnect_by_data(dialog, this);
    gtk_native_dialog_hide(dialog);
    finish(dialog, std::nullopt);
  }
}

}  // namespace ferrow_core::platform::gtk
