#pragma once
// Who the program is: the names every entry point shares, from the desktop program to the command
// line, kept apart from the app description so the command line links nothing else.
#include <string_view>

namespace duskreel_lib::identity {

inline constexpr std::string_view slug = "duskreel";
inline constexpr std::string_view brand = "Duskreel";
inline constexpr std::string_view identifier = "com.ferrow.duskreel";
inline constexpr std::string_view scheme = "ferrow-duskreel";

// The version the build was made from.
std::string_view version();

}  // namespace duskreel_lib::identity
