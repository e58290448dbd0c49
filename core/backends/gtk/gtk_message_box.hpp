#pragma once
// The start-up failure path on the desktop: a GTK message dialog, or standard error without a display.
#include "core/platform/message_box.hpp"

namespace ferrow_core::platform::gtk {

class GtkMessageBox final : public MessageBox {
 public:
  // Whether the web process helper that the linked WebKitGTK starts for every page is there.
  bool web_runtime_installed() override;
  bool ask(const Question& question) override;
};

}  // namespace ferrow_core::platform::gtk
