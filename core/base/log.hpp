#pragma once
// The one process-wide logger: lines to standard error with time, level, target and message.
#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace ferrow_core::log {

// Reads the filter from FERROW_LOG ("info", "warn,ferrow_core::jobs=debug", ...) and the colouring
// from FERROW_LOG_STYLE (auto, always, never). Safe to call more than once.
void init();

// The logger of one target, e.g. "ferrow_core::jobs". Targets share one sink; each gets the level
// of the most specific filter directive that names it or one of its parent modules.
std::shared_ptr<spdlog::logger> get(std::string_view target);

}  // namespace ferrow_core::log
