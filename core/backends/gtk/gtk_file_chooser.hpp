#pragma once
// The desktop's file dialog (GtkFileChooserNative, which goes through the portal when there is one).
#include <map>

#include <gtk/gtk.h>

#include "core/backends/gtk/gobject_ptr.hpp"
#include "core/platform/file_chooser.hpp"

namespace ferrow_core::platform::gtk {

// Inside this namespace the name is this class's; GTK's own interface is ::GtkFileChooser.
class GtkFileChooser final : public FileChooser {
 public:
  GtkFileChooser() = default;
  ~GtkFileChooser() override;
  GtkFileChooser(const GtkFileChooser&) = delete;
  GtkFileChooser& operator=(const GtkFileChooser&) = delete;

  // Dialogs open over the application's active window.
  void attach(GtkApplication* app) { app_ = app; }
  void choose(const FileQuestion& question, FileAnswer answer) override;
  // Closes every open dialog, answering it as cancelled: the application is ending.
  void cancel_all();

 private:
  struct OpenDialog {
    GObjectPtr<GtkFileChooserNative> dialog;
    FileAnswer answer;
  };

  static void on_response(GtkNativeDialog* dialog, gint response, gpointer data);
  void finish(GtkNativeDialog* dialog, std::optional<std::filesystem::path> choice);

  GtkApplication* app_ = nullptr;
  std::map<GtkNativeDialog*, OpenDialog> open_;
};

}  // namespace ferrow_core::platform::gtk
