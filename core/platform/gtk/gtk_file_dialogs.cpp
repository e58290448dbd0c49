/*
 * Shows native GTK file dialogs without blocking and hands each result to the callback given with
 * the question. choose() files the callback under its dialog in open_; on_response() turns the
 * user's response into a path or none, and finish() removes the entry and calls back. cancel_all()
 * takes the same last step for dialogs still open, so each entry is answered once.
 */
#include "core/platform/gtk/gtk_file_dialogs.hpp"

namespace ferrow_core::platform::gtk {

GtkFileDialogs::~GtkFileDialogs() { cancel_all(); }

void GtkFileDialogs::choose(const FileQuestion& question, FileAnswer answer) {
  const bool saving = question.purpose == FileQuestion::Purpose::save;
  GtkWindow* parent = app_ ? gtk_application_get_active_window(app_) : nullptr;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      question.title.c_str(), parent, saving ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      question.accept_label.empty() ? nullptr : question.accept_label.c_str(), nullptr);
  ::GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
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
  auto* dialog = GTK_NATIVE_DIALOG(native);
  gtk_native_dialog_set_modal(dialog, TRUE);
  // Stored before the dialog is shown, so that a response finds its callback.
  open_[dialog] = std::move(answer);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), this);
  gtk_native_dialog_show(dialog);
}

void GtkFileDialogs::on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::optional<std::filesystem::path> choice;
  // Cancelling or closing the dialog gives another response code and leaves the choice empty.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      choice = std::filesystem::path(file);
      g_free(file);
    }
  }
  static_cast<GtkFileDialogs*>(data)->finish(dialog, std::move(choice));
}

void GtkFileDialogs::finish(GtkNativeDialog* dialog, std::optional<std::filesystem::path> choice) {
  auto it = open_.find(dialog);
  if (it == open_.end()) return;
  // The callback is moved out and the entry erased before the call, so the callback may itself
  // open a dialog or cancel the others without disturbing this iterator.
  auto answer = std::move(it->second);
  open_.erase(it);
  g_signal_handlers_disconnect_by_data(dialog, this);
  g_object_unref(dialog);
  answer(std::move(choice));
}

void GtkFileDialogs::cancel_all() {
  // Starts again from the first entry each time, since finish() erases one and its callback may
  // add another.
  while (!open_.empty()) {
    GtkNativeDialog* dialog = open_.begin()->first;
    g_signal_handlers_disconnect_by_data(dialog, this);
    gtk_native_dialog_hide(dialog);
    finish(dialog, std::nullopt);
  }
}

}  // namespace ferrow_core::platform::gtk
