#pragma once
// The Up next widget: its window, and its switch in the settings (read at start and by the widget's
// commands).
#include <string>

#include <tl/expected.hpp>

namespace ferrow_core {
class Db;
}

namespace duskreel_lib {

inline constexpr const char* widget_window = "upnext";

// On only when the setting holds exactly "1".
bool widget_on(ferrow_core::Db& db);
// Stores the switch as "1" or "0"; the database's error when it cannot.
tl::expected<void, std::string> store_widget(ferrow_core::Db& db, bool on);

}  // namespace duskreel_lib
