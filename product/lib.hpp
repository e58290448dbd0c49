#pragma once
// Duskreel's entry: its AppSpec, its generated context and its command table.
#include <filesystem>
#include <span>

#include "core/app/app_spec.hpp"
#include "core/base/context.hpp"
#include "core/bridge/command_table.hpp"

namespace duskreel_lib {

ferrow_core::AppSpec make_app_spec();
// The windows and the pages they show; a program that calls it (or run) links duskreel_pages.
ferrow_core::Context make_context();
// The core's generic commands and the product's own, in one table, with the events, settings and
// jobs the pages share with them.
ferrow_core::CommandTable command_table();
// The page build's files, from duskreel_pages.
std::span<const ferrow_core::Asset> embedded_assets();

// Runs the program; `local_service` is the catalogue service program it may start (empty: none).
// The answer is the process's exit code.
int run(int argc, char** argv, const std::filesystem::path& local_service = {});

}  // namespace duskreel_lib
