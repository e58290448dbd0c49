/*
 * Works out the default paths from the environment without touching the disk.
 */
#include "service/program/locations.hpp"

#include <cstdlib>
#include <optional>

#include "service/program/announce.hpp"

namespace duskreel_service {
namespace {

constexpr const char* kFolder = "duskreel-service";

// An XDG variable counts only when it holds an absolute path; otherwise the default under $HOME.
std::optional<std::filesystem::path> base_folder(const char* variable, const char* under_home) {
  // HOME is consulted just when the variable is missing, empty or relative, so it may be unset if
  // both XDG variables are usable.
  if (const char* value = std::getenv(variable); value && std::filesystem::path(value).is_absolute())
    return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (!home || !std::filesystem::path(home).is_absolute()) return std::nullopt;
  return std::filesystem::path(home) / under_home;
}

}  // namespace

tl::expected<Locations, std::string> default_locations() {
  auto config = base_folder("XDG_CONFIG_HOME", ".config");
  auto data = base_folder("XDG_DATA_HOME", ".local/share");
  if (!config || !data)
    return tl::unexpected(std::string("HOME is not set (or not absolute): cannot find the configuration; use --config"));
  // The connection file gets the base configuration folder, not the service's own, because it
  // belongs to the application's side.
  return Locations{*config / kFolder / "service.conf", *data / kFolder, connection_file(*config)};
}

}  // namespace duskreel_service
