/*
 * Lets the pages read and change the catalogue service's configuration by running the service
 * program itself. Reading runs its "show" and turns key=value lines into JSON under the pages'
 * names; changing turns such JSON back into arguments for "setup", then reads the check results it
 * prints. One table of names serves both directions. After a successful setup the service is
 * restarted if it was started here, as it otherwise goes on with its old settings.
 */
#include "product/service_setup.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "core/start/local_service.hpp"
#include "core/base/log.hpp"
#include "core/os/process.hpp"

namespace duskreel_lib::service_setup {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A check is one call to an upstream (each with its own time limit); three at most.
constexpr auto setup_limit = 90s;
constexpr auto show_limit = 10s;
constexpr std::size_t max_output = 64 * 1024;
// Begins the line in which the program states its own problem; read_setup_output cuts it off
// before showing the rest.
constexpr std::string_view program_prefix = "duskreel-service: ";

struct Field {
  std::string_view page;     // the page's name
  std::string_view service;  // the configuration's key
};

// A setting needs a row here to pass either way: without one, read_shown drops it and
// setup_arguments refuses it.
constexpr std::array fields{
    Field{"catalogue", "catalogue"},       Field{"tmdbTokenFile", "tmdb.token_file"},
    Field{"tmdbRegion", "tmdb.region"},    Field{"tmdbLanguage", "tmdb.language"},
    Field{"web", "web"},                   Field{"searxngUrl", "searxng.url"},
    Field{"assistant", "assistant"},       Field{"openaiUrl", "openai.url"},
    Field{"openaiModel", "openai.model"},  Field{"openaiKeyFile", "openai.key_file"},
};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The views point into the given text, which must outlive them. Blank lines are dropped and line
// ends trimmed: "a\r\n\nb" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    if (auto line = trimmed(text.substr(0, end)); !line.empty()) lines.push_back(line);
    // A last line without a newline has end equal to the size, so end + 1 is capped; removing more
    // than is left would be undefined.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

bool has_control_character(std::string_view text) {
  // Where char is signed, the bytes of non-ASCII letters are negative and would count as below
  // 0x20 without the cast.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

tl::expected<void, std::string> installed(const ferrow_core::LocalService& service) {
  // Taking the error code keeps a failed file lookup from throwing; it counts as not installed.
  std::error_code error;
  if (service.program().empty() || !std::filesystem::is_regular_file(service.program(), error))
    return tl::unexpected(std::string("duskreel-service is not installed beside Duskreel"));
  return {};
}

// The configuration is already saved by now, so a failed restart changes only the text, not the
// outcome's ok.
std::string restart_text(ferrow_core::LocalService& service) {
  if (!service.started_here()) return "Saved. Restart duskreel-service to use it.";
  if (auto restarted = service.restart(); !restarted) return fmt::format("Saved, but {}.", restarted.error());
  return "Saved and in use.";
}

}  // namespace

json read_shown(std::string_view text) {
  json shown = json::object();
  for (const auto line : lines_of(text)) {
    // Only the first equals sign splits the line, so a value may hold more: "web=a=b" gives "a=b"
    // for web.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const auto key = trimmed(line.substr(0, equals));
    const auto field = std::find_if(fields.begin(), fields.end(), [key](const Field& f) { return f.service == key; });
    if (field != fields.end()) shown[std::string(field->page)] = std::string(trimmed(line.substr(equals + 1)));
  }
  return shown;
}

// One bad entry refuses the whole set, so setup never runs with part of it. For example,
// {"tmdbRegion": " US "} becomes "tmdb.region=US".
tl::expected<std::vector<std::string>, std::string> setup_arguments(const json& given) {
  if (!given.is_object()) return tl::unexpected(std::string("the service's settings must be an object"));
  std::vector<std::string> args;
  for (const auto& item : given.items()) {
    const auto& name = item.key();
    const auto& value = item.value();
    const auto field = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.page == name; });
    if (field == fields.end()) return tl::unexpected(fmt::format("unknown service setting '{}'", name));
    if (!value.is_string()) return tl::unexpected(fmt::format("the service setting {} must be a text", name));
    const auto& text = value.get_ref<const std::string&>();
    // Checked before trimming, so even a trailing newline or tab is refused.
    if (has_control_character(text))
      return tl::unexpected(fmt::format("the service setting {} cannot hold a line break", name));
    args.push_back(fmt::format("{}={}", field->service, trimmed(text)));
  }
  return args;
}

// The exit code alone decides ok; the lines only supply the checks and the text. On success the
// text stays empty for the caller to fill in.
Outcome read_setup_output(std::string_view output, int exit_code) {
  Outcome outcome;
  outcome.ok = exit_code == 0;
  std::string problem;
  for (const auto line : lines_of(output)) {
    if (line.starts_with("ok ")) {
      outcome.checks.push_back({{"ok", true}, {"text", std::string(trimmed(line.substr(3)))}});
    } else if (line.starts_with("failed ")) {
      outcome.checks.push_back({{"ok", false}, {"text", std::string(trimmed(line.substr(7)))}});
    } else if (line.starts_with(program_prefix)) {
      problem = std::string(line.substr(program_prefix.size()));
    }
  }
  const bool a_check_failed =
      std::any_of(outcome.checks.begin(), outcome.checks.end(), [](const json& check) { return !check["ok"]; });
  // The first reason that applies wins: a failed check, then the program's own message, then the
  // exit code. Exit code 2 with no recognised lines gives "duskreel-service setup failed (exit
  // status 2)".
  if (!outcome.ok)
    outcome.text = a_check_failed   ? std::string("Nothing was changed.")
                   : !problem.empty() ? problem
                   : exit_code < 0  ? std::string("duskreel-service setup ended abruptly")
                                    : fmt::format("duskreel-service setup failed (exit status {})", exit_code);
  return outcome;
}

tl::expected<json, std::string> current(const ferrow_core::LocalService& service) {
  // A missing service is an ordinary answer here, while apply returns it as an error.
  if (!installed(service)) return json{{"installed", false}};
  auto ran = ferrow_core::platform::run_program(service.program(), {"show"}, show_limit, max_output);
  if (!ran) return tl::unexpected(ran.error());
  if (ran->exit_code != 0) return tl::unexpected(read_setup_output(ran->output, ran->exit_code).text);
  json shown = read_shown(ran->output);
  shown["installed"] = true;
  shown["startedHere"] = service.started_here();
  return shown;
}

// An error means setup gave no result: no service, refused settings or a failed run. A setup that
// ran and exited with a failure comes back as an Outcome with ok false, its checks kept for
// display.
tl::expected<Outcome, std::string> apply(ferrow_core::LocalService& service, const json& given) {
  if (auto there = installed(service); !there) return tl::unexpected(there.error());
  auto args = setup_arguments(given);
  if (!args) return tl::unexpected(args.error());
  // The subcommand must come before the key=value pairs.
  args->insert(args->begin(), "setup");
  auto ran = ferrow_core::platform::run_program(service.program(), *args, setup_limit, max_output);
  if (!ran) return tl::unexpected(ran.error());
  auto outcome = read_setup_output(ran->output, ran->exit_code);
  if (outcome.ok) outcome.text = restart_text(service);
  ferrow_core::log::get("duskreel_lib")->info("catalogue service setup: {}", outcome.text);
  return outcome;
}

json to_json(const Outcome& outcome) { return {{"ok", outcome.ok}, {"checks", outcome.checks}, {"text", outcome.text}}; }

}  // namespace duskreel_lib::service_setup
