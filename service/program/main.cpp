// duskreel-service: Duskreel's catalogue service, on this computer's loopback.
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "service/program/config.hpp"
#include "service/program/exit_codes.hpp"
#include "service/program/locations.hpp"
#include "service/program/serve.hpp"
#include "service/program/setup.hpp"

namespace {

using namespace duskreel_service;

// CLI11 writes the parsed options straight into these fields; an empty `config_file` means that
// --config was not given.
struct Command {
  std::string config_file;
  std::vector<std::string> settings;
};

// Picks the subcommand and returns its result as the process's exit code.
int run(CLI::App& app, const Command& command) {
  const auto locations = default_locations();
  // Defined by exclusion, so that no subcommand at all counts as serving, just like `serve`.
  const bool serving = !app.got_subcommand("setup") && !app.got_subcommand("probe") && !app.got_subcommand("show");
  // Serving needs the data folder and the connection file even when --config is given; the other
  // commands can do without default locations once they have a file. This test is what allows
  // `locations` to be dereferenced further down.
  if (!locations && (serving || command.config_file.empty())) {
    fmt::print(stderr, "duskreel-service: {}\n", locations.error());
    return kExitUsage;
  }
  const std::filesystem::path config_file =
      command.config_file.empty() ? locations->config_file : std::filesystem::path(command.config_file);
  // The commands that talk to the user print their own words; the client's log lines would repeat them.
  if (app.got_subcommand("setup")) {
    spdlog::set_level(spdlog::level::err);
    return setup(config_file, command.settings);
  }
  if (app.got_subcommand("show")) return show(config_file);
  if (app.got_subcommand("probe")) {
    spdlog::set_level(spdlog::level::err);
    return probe(config_file);
  }
  return serve(config_file, locations->data_dir, locations->app_connection_file);
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output carries the ready line and the commands' answers; the log goes to standard error.
  spdlog::set_default_logger(spdlog::stderr_color_mt("duskreel-service"));
  // Declared before `app`, whose options keep references to its fields.
  Command command;
  CLI::App app{"Duskreel's catalogue service on 127.0.0.1, over HTTPS with an authority of its own.",
               "duskreel-service"};
  app.add_option("--config", command.config_file,
                 "the configuration file (default $XDG_CONFIG_HOME/duskreel-service/service.conf)");
  app.require_subcommand(0, 1);
  // Lets a subcommand hand options it does not know to the parent, so `setup --config FILE` works
  // as well as `--config FILE setup`.
  app.fallthrough();
  app.add_subcommand("serve", "answer the service until stopped (the default)");
  auto* setup_command = app.add_subcommand(
      "setup", "set keys of the configuration (made when missing), check each upstream it uses with one call, "
               "and write it only when every check passed");
  setup_command->add_option("settings", command.settings, "key=value, e.g. catalogue=tmdb tmdb.token_file=FILE");
  setup_command->footer("Keys:\n" + describe_keys("  "));
  app.add_subcommand("show", "print every key of the configuration with its value (key files by their path)");
  app.add_subcommand("probe", "call each upstream of the configuration once and print what it answers (with live keys)");
  app.footer("Keys of the configuration:\n" + describe_keys("  "));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // A request for help arrives here as an exception too; app.exit prints the text and returns 0
    // for it. CLI11's various error codes are folded into kExitUsage.
    return app.exit(error) == 0 ? kExitOk : kExitUsage;
  }
  return run(app, command);
}
