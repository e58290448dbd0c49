#pragma once
// The settings the core itself reads, and how it reads them. Keys are text, values text.
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace ferrow_core {

class Db;

namespace setting_keys {
// Notifications are off only when this holds exactly "0"; absent or unreadable means on.
inline constexpr std::string_view notifications = "notifications";
// The Up next widget opens at start only when this holds exactly "1".
inline constexpr std::string_view widget = "widget";
}  // namespace setting_keys

bool notifications_off(Db& db);
bool widget_on(Db& db);
// Stores the widget switch as "1" or "0"; the database's error when it cannot.
tl::expected<void, std::string> store_widget(Db& db, bool on);

}  // namespace ferrow_core
