#pragma once
// The configuration file itself: read at start, replaced whole by setup and by the first start.
#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "service/program/config.hpp"

namespace duskreel_service {

// The configuration in `path`, or nothing when there is no such file yet (the first start).
// Errors name the file and the line.
tl::expected<std::optional<ServiceConfig>, std::string> load_config(const std::filesystem::path& path);

// Writes the configuration (creating its folder); an existing file keeps its mode.
tl::expected<void, std::string> save_config(const std::filesystem::path& path, const ServiceConfig& config);

}  // namespace duskreel_service
