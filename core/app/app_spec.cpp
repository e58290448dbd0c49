/*
 * Builds a product's starting description: the service is resolved from the id's configuration
 * file and the build's default, then the identity fields are filled around it.
 */
#include "core/app/app_spec.hpp"

#include <cstdlib>

#include "core/os/os.hpp"

#ifndef FERROW_SERVICE_BASE_DEFAULT
#error "FERROW_SERVICE_BASE_DEFAULT must be set by the build"
#endif

namespace ferrow_core {

std::filesystem::path service_configuration_file(const std::string& id) {
  auto folder = platform::config_dir();
  // An empty path when the platform names no configuration folder.
  return folder ? *folder / id / "service.conf" : std::filesystem::path();
}

AppSpec AppSpec::make(std::string id, std::string brand, std::string color, std::string emoji, std::string tagline,
                      std::string scheme) {
  AppSpec spec;
  // Must come before the id is moved into info, as the file's path is built from it.
  spec.service = find_service(service_configuration_file(id), FERROW_SERVICE_BASE_DEFAULT);
  spec.info.base = spec.service.base;
  spec.info.id = std::move(id);
  spec.info.brand = std::move(brand);
  spec.info.color = std::move(color);
  spec.info.emoji = std::move(emoji);
  spec.info.tagline = std::move(tagline);
  spec.info.scheme = std::move(scheme);
  spec.info.packaged = platform::has_package_identity();
  spec.info.version = "0.1.0";
  return spec;
}

}  // namespace ferrow_core
