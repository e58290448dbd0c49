/*
 * Hands out one logger per target, all writing to a shared standard error sink. The first call of
 * init() or get() reads the environment, builds the sink and parses the filter into directives;
 * get() then picks the level for a new target and caches the logger. Everything shared lives in
 * one registry behind its mutex. A logger's level is set when it is created, so later changes to
 * the environment have no effect.
 */
#include "core/base/log.hpp"

#include <cstdlib>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace ferrow_core::log {
namespace {

struct Directive {
  std::string target;  // empty: every target
  spdlog::level::level_enum level;
};

struct Registry {
  std::mutex mutex;
  spdlog::sink_ptr sink;
  std::vector<Directive> directives;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

// A function-local static is built on first use, so loggers can be requested during static
// initialisation of other code.
Registry& registry() {
  static Registry r;
  return r;
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

std::optional<spdlog::level::level_enum> parse_level(const std::string& text) {
  static const std::map<std::string, spdlog::level::level_enum> levels = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"off", spdlog::level::off}};
  std::string lower;
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF.
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto it = levels.find(lower); it != levels.end()) return it->second;
  return std::nullopt;
}

// "info,ferrow_core::jobs=debug": a bare level sets the default, target=level one module.
std::vector<Directive> parse_filter(std::string_view filter) {
  // The built-in default comes first, so a bare level written in the filter overrides it later in
  // level_for().
  std::vector<Directive> out{{"", spdlog::level::info}};
  size_t start = 0;
  while (start <= filter.size()) {
    const auto comma = filter.find(',', start);
    const auto part = trim(filter.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!part.empty()) {
      const auto eq = part.find('=');
      if (eq == std::string::npos) {
        // A word that is no level is taken as a target: "ferrow_core::jobs" alone adds that target
        // at trace. In the target=level form, an unknown level drops the directive.
        if (auto level = parse_level(part)) out.push_back({"", *level});
        else out.push_back({part, spdlog::level::trace});  // a bare target means "everything from it"
      } else if (auto level = parse_level(trim(std::string_view(part).substr(eq + 1)))) {
        out.push_back({trim(std::string_view(part).substr(0, eq)), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

bool names(const std::string& directive, std::string_view target) {
  if (directive.empty()) return true;
  if (target.substr(0, directive.size()) != directive) return false;
  // The match must end at a module boundary: "ferrow_core::job" names "ferrow_core::job::x" but
  // not "ferrow_core::jobs".
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

spdlog::level::level_enum level_for(const std::vector<Directive>& directives, std::string_view target) {
  // The longest matching directive wins; among equals the last one written.
  size_t best_len = 0;
  auto level = spdlog::level::info;
  bool found = false;
  for (const auto& d : directives) {
    if (!names(d.target, target)) continue;
    // The >= lets a later directive of equal length win. For "warn" the list is info then warn,
    // both with an empty target, so the level becomes warn.
    if (!found || d.target.size() >= best_len) {
      best_len = d.target.size();
      level = d.level;
      found = true;
    }
  }
  return level;
}

spdlog::color_mode color_mode() {
  const char* style = std::getenv("FERROW_LOG_STYLE");
  const std::string s = style ? style : "auto";
  if (s == "always") return spdlog::color_mode::always;
  if (s == "never") return spdlog::color_mode::never;
  return spdlog::color_mode::automatic;
}

// The caller must hold the registry's mutex. The sink doubles as the "already done" mark, which
// makes repeated calls return at once.
void init_locked(Registry& r) {
  if (r.sink) return;
  r.sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(color_mode());
  r.sink->set_pattern("[%Y-%m-%dT%H:%M:%S.%e %^%-5l%$ %n] %v");
  const char* filter = std::getenv("FERROW_LOG");
  r.directives = parse_filter(filter ? filter : "info");
}

}  // namespace

void init() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  init_locked(r);
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  init_locked(r);
  // The map's std::less<> allows this lookup by string_view without building a string.
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  logger->set_level(level_for(r.directives, target));
  // Flushes after every message from trace up, so lines are not left in a buffer if the process
  // dies.
  logger->flush_on(spdlog::level::trace);
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

}  // namespace ferrow_core::log
