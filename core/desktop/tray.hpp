#pragma once
// The tray icon and its menu: open, the extension page, a test notification, launch at login, exit.
#include <string>

#include <tl/expected.hpp>

namespace ferrow_core {

class App;
struct Core;
struct Context;

// Creates the icon and menu; they live until the process ends.
tl::expected<void, std::string> create_tray(App& app, Core& core, const Context& context);

}  // namespace ferrow_core
