#pragma once
// How a product describes itself to the core: one AppSpec value handed to run().
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/data/schema.hpp"
#include "core/jobs/job_spec.hpp"
#include "core/net/endpoint.hpp"

namespace ferrow_core {

class App;

struct ProductInfo {
  std::string id;
  std::string brand;
  std::string base;  // the service's base URL
  std::string color;
  std::string emoji;
  std::string tagline;
  std::string scheme;
  bool packaged = false;
  std::string version;
};

struct HotkeySpec {
  std::string accelerator;
  std::function<void(App&)> action;
};

struct AppSpec {
  // Fills `service` (and `base` from it) from FERROW_SERVICE_BASE, the configuration file
  // service.conf in the configuration folder named by the id, or the build's default; `packaged`
  // from the platform, and the placeholder version; lists empty, hooks absent.
  static AppSpec make(std::string id, std::string brand, std::string color, std::string emoji,
                      std::string tagline, std::string scheme);

  ProductInfo info;
  ServiceEndpoint service;
  // The catalogue service program installed beside the application, started when the configured
  // loopback service does not answer; empty: never started.
  std::filesystem::path local_service_program;
  std::vector<SchemaStep> schema_list;
  // The version of the database's whole layout (core tables and schema list); a file that records
  // a higher one is refused untouched.
  int schema_version = 0;
  std::vector<JobSpec> jobs;
  std::vector<HotkeySpec> hotkeys;
  std::vector<std::string> hide_on_blur;
  std::function<void(App&, const std::string& link)> on_deep_link;  // empty: absent
  std::function<void(App&)> on_ready;                              // empty: absent
};

// Where the product's configuration names its service: <configuration folder>/<id>/service.conf.
std::filesystem::path service_configuration_file(const std::string& id);

}  // namespace ferrow_core
