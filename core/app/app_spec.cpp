#include "core/app/app_spec.hpp"

#include <cstdlib>

#include "core/platform/os.hpp"

#ifndef FERROW_SERVICE_DOMAIN
#error "FERROW_SERVICE_DOMAIN must be set by the build"
#endif

namespace ferrow_core {

std::string service_base_url(const std::string& id) {
  // Development and tests point the program at a stand-in service.
  if (const char* base = std::getenv("FERROW_SERVICE_BASE"); base && *base) return base;
  return "https://" + id + "." + FERROW_SERVICE_DOMAIN;
}

AppSpec AppSpec::make(std::string id, std::string brand, std::string color, std::string emoji, std::string tagline,
                      std::string scheme) {
  AppSpec spec;
  spec.info.base = service_base_url(id);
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
