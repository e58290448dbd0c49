#pragma once
// Getting work onto the GTK main thread. Every GTK, WebKit and GDK call happens there.
#include <functional>

#include <glib.h>

namespace ferrow_core::platform::gtk {

// Queues fn on the default main context. Any thread; fn always runs later, never inside this call.
inline void post_to_main(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs fn now when the caller is the main loop's thread, else queues it there.
inline void run_on_main(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) fn();
  else post_to_main(std::move(fn));
}

}  // namespace ferrow_core::platform::gtk
