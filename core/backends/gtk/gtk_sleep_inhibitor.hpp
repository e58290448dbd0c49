#pragma once
// Keep-awake through the GtkApplication, which asks the session to hold off idle and suspend.
#include <gtk/gtk.h>

#include "core/platform/sleep_inhibitor.hpp"

namespace ferrow_core::platform::gtk {

class GtkSleepInhibitor final : public SleepInhibitor {
 public:
  // The application that asks the session; attached before the main loop runs.
  void attach(GtkApplication* app) { app_ = app; }
  // Any thread: the request is made on the main thread.
  void inhibit_sleep(bool on) override;

 private:
  GtkApplication* app_ = nullptr;
  guint cookie_ = 0;  // the session's handle of the request being held; 0 for none
};

}  // namespace ferrow_core::platform::gtk
