#pragma once
// Launch at login: an autostart entry that starts the program with "--minimized".
#include <string>

#include <tl/expected.hpp>

namespace ferrow_core {

tl::expected<bool, std::string> startup_get(const std::string& slug);
tl::expected<bool, std::string> startup_set(const std::string& slug, bool enabled);

// The autostart entry's text for an executable path.
std::string autostart_entry(const std::string& name, const std::string& executable);

}  // namespace ferrow_core
