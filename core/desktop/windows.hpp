#pragma once
// Window operations by label, and sending the page to a route. Safe from any thread: the window
// work runs on the main thread.
#include <string>

namespace ferrow_core {

class App;

void show_main(App& app);
void show_window(App& app, const std::string& label);
void toggle_window(App& app, const std::string& label);
void hide_window(App& app, const std::string& label);

// Stores the route as pending, shows the main window and sends "navigate" to every page.
void open_route(App& app, const std::string& route);

}  // namespace ferrow_core
