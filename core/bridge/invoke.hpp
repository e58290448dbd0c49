#pragma once
// The page → native half of the bridge: one call, decoded and run where its command's kind says.
#include <string>

#include "core/bridge/command_table.hpp"
#include "core/platform/backend.hpp"

namespace ferrow_core {

class App;

// Answers exactly once through reply: on the main thread for sync commands, else posted back to
// it when the task ends. Names that begin with "__shell/" are the shell's own calls (an event to
// every page, dragging the calling window, opening an address) and never reach the table.
void invoke(App& app, const CommandTable& table, const std::string& label, const std::string& name,
            const std::string& body, platform::Reply reply);

}  // namespace ferrow_core
