/*
 * Shows, hides and focuses windows by label. Each operation hands its work to the main thread and
 * looks for the window there, at the moment of use, so a label without a window is quietly
 * ignored. Labels are copied into the work because it may run after the caller has returned.
 */
#include "core/desktop/windows.hpp"

#include "core/app/app.hpp"
#include "core/platform/window_host.hpp"

namespace ferrow_core {

void show_main(App& app) {
  app.on_main([&app] {
    auto& windows = app.windows();
    if (!windows.has_window("main")) return;
    windows.unminimize("main");
    windows.show("main");
    windows.focus("main");
  });
}

void show_window(App& app, const std::string& label) {
  app.on_main([&app, label] {
    auto& windows = app.windows();
    if (!windows.has_window(label)) return;
    windows.show(label);
    windows.unminimize(label);
    windows.focus(label);
  });
}

void toggle_window(App& app, const std::string& label) {
  app.on_main([&app, label] {
    auto& windows = app.windows();
    if (!windows.has_window(label)) return;
    // A failed question counts as "show".
    const auto visible = windows.is_visible(label);
    // Focus is asked only of a visible window. One that is visible but behind others is brought
    // forward, not hidden.
    const auto focused = visible.value_or(false) ? windows.is_focused(label) : std::nullopt;
    if (visible.value_or(false) && focused.value_or(false)) {
      windows.hide(label);
    } else {
      show_window(app, label);
    }
  });
}

void hide_window(App& app, const std::string& label) {
  app.on_main([&app, label] {
    if (app.windows().has_window(label)) app.windows().hide(label);
  });
}

void open_route(App& app, const std::string& route) {
  // Stored before the event goes out, so the route is still there if no page is listening yet.
  if (auto core = app.core()) core->set_pending_route(route);
  show_main(app);
  app.emit(event_names::navigate, route);
}

}  // namespace ferrow_core
