#pragma once
// The core's generic commands: product info, settings, windows, the route hand-over, page log
// lines, notifications, keep-awake, jobs, launch at login, the service and the browsers; with the
// events the core sends the pages and the settings it shares with them.
#include "core/bridge/command_table.hpp"

namespace ferrow_core {

CommandTable core_commands();

}  // namespace ferrow_core
