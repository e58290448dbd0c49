/*
 * Turns keep-awake calls from any thread into at most one held session request, tracked by its
 * cookie on the main thread.
 */
#include "core/backends/gtk/gtk_sleep_inhibitor.hpp"

#include "core/backends/gtk/gtk_main.hpp"

namespace ferrow_core::platform::gtk {

void GtkSleepInhibitor::inhibit_sleep(bool on) {
  post_to_main([this, on] {
    // Repeated calls change nothing, so a held cookie is not overwritten.
    if (on && cookie_ == 0 && app_) {
      const auto flags =
          static_cast<GtkApplicationInhibitFlags>(GTK_APPLICATION_INHIBIT_IDLE | GTK_APPLICATION_INHIBIT_SUSPEND);
      cookie_ = gtk_application_inhibit(app_, nullptr, flags, "Keeping the computer awake");
    } else if (!on && cookie_ != 0) {
      gtk_application_uninhibit(app_, cookie_);
      cookie_ = 0;
    }
  });
}

}  // namespace ferrow_core::platform::gtk
