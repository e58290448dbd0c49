/*
 * Carries out three commands on the configuration file: change its settings, list them, and call
 * the upstreams they name. All three start from current_config, so a missing file counts as the
 * default configuration. Changes are made to a copy in memory and reach the disk only as the last
 * step of setup. A configuration that cannot be loaded, or fails the completeness check, ends with
 * kExitUsage; a failed upstream check or save ends with kExitFailure.
 */
#include "service/program/setup.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "service/program/checks.hpp"
#include "service/program/config_file.hpp"
#include "service/program/exit_codes.hpp"

namespace duskreel_service {
namespace {

namespace fs = std::filesystem;

int usage_error(const std::string& text) {
  fmt::print(stderr, "duskreel-service: {}\n", text);
  return kExitUsage;
}

tl::expected<ServiceConfig, std::string> current_config(const fs::path& config_file) {
  auto loaded = load_config(config_file);
  if (!loaded) return tl::unexpected(loaded.error());
  return loaded->value_or(ServiceConfig{});
}

// Prints each check; true when all passed.
bool report(const std::vector<UpstreamCheck>& checks) {
  // Seven columns fit "failed" and one space, so the texts line up after "ok" too.
  for (const auto& check : checks) fmt::print("{:<7}{}\n", check.ok ? "ok" : "failed", check.text);
  std::fflush(stdout);
  return std::all_of(checks.begin(), checks.end(), [](const UpstreamCheck& c) { return c.ok; });
}

}  // namespace

int setup(const fs::path& config_file, const std::vector<std::string>& settings) {
  auto config = current_config(config_file);
  if (!config) return usage_error(config.error());
  const fs::path here = fs::current_path();
  // The first setting refused ends the command, and those applied before it are dropped with the
  // copy.
  for (const auto& setting : settings)
    if (auto applied = apply_setting(*config, setting, here); !applied)
      return usage_error(fmt::format("setup {}: {}", setting, applied.error()));
  if (auto complete = check_complete(*config); !complete) return usage_error(complete.error());

  if (!report(check_upstreams(*config))) {
    fmt::print(stderr, "duskreel-service: nothing was written to {}\n", config_file.string());
    return kExitFailure;
  }
  if (auto saved = save_config(config_file, *config); !saved) {
    fmt::print(stderr, "duskreel-service: {}\n", saved.error());
    return kExitFailure;
  }
  fmt::print("wrote {} (catalogue {}, web results {}, assistant {}); restart duskreel-service to use it\n",
             config_file.string(), name_of(config->catalogue), name_of(config->web), name_of(config->assistant));
  return kExitOk;
}

// Completeness is not checked here, so a half-filled configuration can still be listed.
int show(const fs::path& config_file) {
  auto config = current_config(config_file);
  if (!config) return usage_error(config.error());
  fmt::print("{}", list_config(*config));
  return kExitOk;
}

int probe(const fs::path& config_file) {
  auto config = current_config(config_file);
  if (!config) return usage_error(config.error());
  if (auto complete = check_complete(*config); !complete) return usage_error(complete.error());
  const auto checks = probe_upstreams(*config);
  // For an empty list report would print nothing and pass, hence a message of its own.
  if (checks.empty()) {
    fmt::print("{} uses no upstream: the demo catalogue, no web results and the demo assistant\n",
               config_file.string());
    return kExitOk;
  }
  return report(checks) ? kExitOk : kExitFailure;
}

}  // namespace duskreel_service
