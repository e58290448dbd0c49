#pragma once
#include <string>

#include <tl/expected.hpp>

namespace ferrow_core {

class App;
struct Core;
struct Context;

// The tray icon and its menu; lives until the process ends.
tl::expected<void, std::string> create_tray(App& app, Core& core, const Context& context);

}  // namespace ferrow_core
