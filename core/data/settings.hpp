#pragma once
// The settings the core itself reads, and how it reads them. Keys are text, values text.
#include <array>
#include <string>
#include <string_view>

namespace ferrow_core {

class Db;

namespace setting_keys {
// Notifications are off only when this holds exactly "0"; absent or unreadable means on.
inline constexpr std::string_view notifications = "notifications";

// The keys the pages share with the core, for the command table's description (the jobs' times
// of day are described with the jobs).
inline constexpr std::array<std::string_view, 1> all = {notifications};
}  // namespace setting_keys

bool notifications_off(Db& db);

}  // namespace ferrow_core
