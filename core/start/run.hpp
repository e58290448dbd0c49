#pragma once
// Start-up: turns the product's description into a running application.
#include "core/app/app_spec.hpp"
#include "core/base/context.hpp"
#include "core/bridge/command_table.hpp"

namespace ferrow_core {

// Runs the application until it exits; the answer is the process's exit code.
int run(AppSpec spec, Context context, CommandTable commands, int argc, char** argv);

}  // namespace ferrow_core
