#pragma once
// Duskreel's entry: its AppSpec, its generated context and its command table.
#include <filesystem>
#include <span>

#include "core/app/app_spec.hpp"
#include "core/app/context.hpp"
#include "core/bridge/command_table.hpp"

namespace duskreel_lib {

ferrow_core::AppSpec make_app_spec();
ferrow_core::Context make_context();
// The core's generic commands and the product's own, in one table.
ferrow_core::CommandTable command_table();
std::span<const ferrow_core::Asset> embedded_assets();

// The whole program; the answer is the process's exit code.
// Runs the program; `local_service` is the catalogue service program it may start (empty: none).
int run(int argc, char** argv, const std::filesystem::path& local_service = {});

}  // namespace duskreel_lib
