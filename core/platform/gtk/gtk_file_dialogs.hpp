#pragma once
// The desktop's file dialog (GtkFileChooserNative, which goes through the portal when there is one).
#include <map>

#include <gtk/gtk.h>

#include "core/platform/file_chooser.hpp"

namespace ferrow_core::platform::gtk {

class GtkFileDialogs final : public FileChooser {
 public:
  GtkFileDialogs() = default;
  ~GtkFileDialogs() override;
  GtkFileDialogs(const GtkFileDialogs&) = delete;
  GtkFileDialogs& operator=(const GtkFileDialogs&) = delete;

  // Dialogs open over the application's active window.
  void attach(GtkApplication* app) { app_ = app; }
  void choose(const FileQuestion& question, FileAnswer answer) override;
  // Closes every open dialog, answering it as cancelled: the application is ending.
  void cancel_all();

 private:
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer data);
  void finish(GtkNativeDialog* dialog, std::optional<std::filesystem::path> choice);

  GtkApplication* app_ = nullptr;
  std::map<GtkNativeDialog*, FileAnswer> open_;
};

}  // namespace ferrow_core::platform::gtk
