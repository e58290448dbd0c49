#pragma once
// Where the service keeps its configuration and its data (the authority, the store), by the XDG
// base directory rules.
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace duskreel_service {

struct Locations {
  std::filesystem::path config_file;  // $XDG_CONFIG_HOME/duskreel-service/service.conf
  std::filesystem::path data_dir;     // $XDG_DATA_HOME/duskreel-service
  std::filesystem::path app_connection_file;  // $XDG_CONFIG_HOME/duskreel/service.conf, read by Duskreel
};

tl::expected<Locations, std::string> default_locations();

}  // namespace duskreel_service
