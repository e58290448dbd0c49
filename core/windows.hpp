#pragma once
// Window operations by label. Safe from any thread: the work runs on the main thread.
#include <string>

namespace ferrow_core {

class App;

void show_main(App& app);
void show_window(App& app, const std::string& label);
void toggle_window(App& app, const std::string& label);
void hide_window(App& app, const std::string& label);

}  // namespace ferrow_core
