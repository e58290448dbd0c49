#pragma once
// Desktop notifications: the gated notify() of the jobs and the ungated show_toast().
#include <optional>
#include <string>

namespace ferrow_core {

class App;
class Db;
struct Core;

// Only the exact value "0" of the setting "notifications" turns them off; absent or unreadable is on.
bool notifications_off(Db& db);

// Shows the notification unless the setting "notifications" is exactly "0"; true when handed over.
bool notify(App& app, Core& core, const std::string& title, const std::string& body,
            const std::optional<std::string>& route);
// Hands the notification to a thread of its own and returns at once. A click opens the route in
// the main window (or just shows it when there is no route).
void show_toast(App& app, const std::string& title, const std::string& body, const std::optional<std::string>& route);

}  // namespace ferrow_core
