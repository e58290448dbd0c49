#pragma once
// Desktop notifications: the gated notify() of the jobs and the ungated show_toast().
#include <optional>
#include <string>

namespace ferrow_core {

class App;
struct Core;

// What an alert looks like: the brand as title, a fixed line, the home route. Not gated.
inline constexpr const char* test_toast_body = "Notifications are working. Alerts will look like this.";

// Shows the notification unless the setting "notifications" is exactly "0"; true when handed over.
bool notify(App& app, Core& core, const std::string& title, const std::string& body,
            const std::optional<std::string>& route);
// Hands the notification to a thread of its own and returns at once. A click opens the route in
// the main window (or just shows it when there is no route).
void show_toast(App& app, Core& core, const std::string& title, const std::string& body,
                const std::optional<std::string>& route);
// The test notification of the tray and the settings screen.
void show_test_toast(App& app, Core& core);

}  // namespace ferrow_core
