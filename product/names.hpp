#pragma once
// The names the product shares with its pages besides its commands: the events it sends them and
// the settings both read. Named once here: the product's code uses them, the command table
// describes them (with the jobs and their times of day, from the jobs themselves), and the pages'
// build makes their constants from that description.
#include <array>
#include <string_view>

namespace duskreel_lib {

namespace event_names {
// The followed titles or their facts changed: lists and counts are read again.
inline constexpr const char* watchlist_changed = "watchlist-changed";
// What the about answer says, or the notice of a catalogue switch, changed.
inline constexpr const char* catalogue_changed = "catalogue-changed";

inline constexpr std::array<std::string_view, 2> all = {watchlist_changed, catalogue_changed};
}  // namespace event_names

namespace setting_keys {
// The Up next widget opens at start only when this holds exactly "1".
inline constexpr std::string_view widget = "widget";
// The browser link connects on its own unless this holds exactly "0".
inline constexpr std::string_view browser_link_auto = "browser_link_auto";

inline constexpr std::array<std::string_view, 2> all = {widget, browser_link_auto};

// The daily jobs' times of day (HH:MM), described with their jobs rather than in the list above.
inline constexpr const char* tonight_time = "notify.tonight_time";
inline constexpr const char* weekend_time = "notify.weekend_time";
}  // namespace setting_keys

}  // namespace duskreel_lib
