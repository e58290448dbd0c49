/*
 * Shows, hides and toggles windows by label. Each function hands its work to app.on_main and looks
 * the window up inside that task, so an unknown label is ignored. Labels are captured by copy,
 * since the task may outlive the caller's string.
 */
#include "core/windows.hpp"

#include "core/lib.hpp"
#include "core/platform/shell.hpp"

namespace ferrow_core {

void show_main(App& app) {
  app.on_main([&app] {
    auto& shell = app.shell();
    if (!shell.has_window("main")) return;
    shell.unminimize("main");
    shell.show("main");
    shell.focus("main");
  });
}

void show_window(App& app, const std::string& label) {
  app.on_main([&app, label] {
    auto& shell = app.shell();
    if (!shell.has_window(label)) return;
    shell.show(label);
    shell.unminimize(label);
    shell.focus(label);
  });
}

void toggle_window(App& app, const std::string& label) {
  app.on_main([&app, label] {
    auto& shell = app.shell();
    if (!shell.has_window(label)) return;
    // A failed question counts as "show".
    const auto visible = shell.is_visible(label);
    // Focus is asked only of a visible window. One that is visible without focus, perhaps behind
    // another, is brought forward instead of hidden.
    const auto focused = visible.value_or(false) ? shell.is_focused(label) : std::nullopt;
    if (visible.value_or(false) && focused.value_or(false)) {
      shell.hide(label);
    } else {
      show_window(app, label);
    }
  });
}

void hide_window(App& app, const std::string& label) {
  app.on_main([&app, label] {
    if (app.shell().has_window(label)) app.shell().hide(label);
  });
}

}  // namespace ferrow_core
