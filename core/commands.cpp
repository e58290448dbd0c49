/*
 * Answers named commands whose arguments and results are JSON. The decode specialisations turn a
 * JSON value into a C++ type or into an error text that names what was found and what was
 * expected. A handler takes its arguments and, where it needs one, the shared core from a Call,
 * does its work, and answers with JSON or an error text. The handlers are registered by name in a
 * CommandTable, which is then extended with the tables of the job, awake and browser parts.
 */
#include "core/commands.hpp"

#include <fmt/format.h>

#include "core/awake.hpp"
#include "core/browser.hpp"
#include "core/db.hpp"
#include "core/http.hpp"
#include "core/jobs.hpp"
#include "core/lib.hpp"
#include "core/log.hpp"
#include "core/startup.hpp"
#include "core/toast.hpp"
#include "core/windows.hpp"

namespace ferrow_core {

using nlohmann::json;

namespace {

// How a value shows in a decoding failure: `string "x"`, "integer `5`", "map", ...
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::string: return fmt::format("string {}", value.dump());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.dump());
    case json::value_t::null: return "null";
    case json::value_t::object: return "map";
    case json::value_t::array: return "sequence";
    default: return "unknown value";
  }
}

// Returns the bare unexpected part, so every decode can return it whatever its own value type. A 5
// where text is wanted gives "invalid type: integer `5`, expected a string".
tl::unexpected<std::string> invalid_type(const json& value, std::string_view expected) {
  return tl::unexpected(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

}  // namespace

std::string fmt_missing(std::string_view key) { return fmt::format("missing field `{}`", key); }

template <>
tl::expected<std::string, std::string> decode(const json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

template <>
tl::expected<std::int64_t, std::string> decode(const json& value) {
  // Must come before the signed test: is_number_integer() is also true for unsigned values, and
  // reading 9223372036854775808 as a signed number would make it negative instead of refusing it.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return tl::unexpected(fmt::format("invalid value: integer `{}`, expected i64", v));
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // Floating-point values end here even when whole, so 1.0 is refused rather than converted.
  return invalid_type(value, "i64");
}

template <>
tl::expected<std::uint64_t, std::string> decode(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A non-negative number can also be stored as signed, for instance when built from a C++ int, so
  // the sign decides here and not the stored type: 5 passes, -1 is an invalid value.
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0) return tl::unexpected(fmt::format("invalid value: integer `{}`, expected u64", v));
    return static_cast<std::uint64_t>(v);
  }
  return invalid_type(value, "u64");
}

template <>
tl::expected<bool, std::string> decode(const json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

template <>
tl::expected<double, std::string> decode(const json& value) {
  // Integers are accepted too, so 5 becomes 5.0; beyond 2^53 an integer may be rounded.
  if (!value.is_number()) return invalid_type(value, "f64");
  return value.get<double>();
}

template <>
tl::expected<json, std::string> decode(const json& value) {
  // Takes any value as it is, null included, so it cannot fail.
  return value;
}

std::string Call::invalid_args(std::string_view key, std::string_view message) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message);
}

// The caller shares ownership, so the core stays alive while a command uses it. While the app has
// no core yet, the command gets an error text instead of a null pointer.
tl::expected<std::shared_ptr<Core>, std::string> Call::core() const {
  if (auto core = app_.core()) return core;
  return tl::unexpected(fmt::format(
      "state `ferrow_core::Core` is not managed yet: argument `core` of command `{}` cannot be provided", command_));
}

// Names are not checked for duplicates; the earliest entry of a name is the one find returns.
CommandTable& CommandTable::add(std::string name, CommandKind kind, std::function<Answer(const Call&)> run) {
  commands_.push_back({std::move(name), kind, std::move(run)});
  return *this;
}

// Appends after the table's own commands, so on a shared name the entry already here wins.
CommandTable& CommandTable::merge(CommandTable other) {
  for (auto& command : other.commands_) commands_.push_back(std::move(command));
  return *this;
}

// Null when no command has the name. The pointer refers to an element of this table, so don't hold
// it across a later add or merge.
const Command* CommandTable::find(std::string_view name) const {
  for (const auto& command : commands_) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& command : commands_) out.push_back(command.name);
  return out;
}

// --- the core's generic commands ---

namespace {

nlohmann::ordered_json product_info_json(const ProductInfo& info) {
  nlohmann::ordered_json out;
  out["id"] = info.id;
  out["brand"] = info.brand;
  out["base"] = info.base;
  out["color"] = info.color;
  out["emoji"] = info.emoji;
  out["tagline"] = info.tagline;
  out["scheme"] = info.scheme;
  out["packaged"] = info.packaged;
  out["version"] = info.version;
  return out;
}

Answer product_info(const Call& call) {
  FERROW_TRY(core, call.core());
  return product_info_json(core->info);
}

Answer settings_all(const Call& call) {
  FERROW_TRY(core, call.core());
  // Starts as an object so that no settings at all gives {} and not null.
  auto out = nlohmann::ordered_json::object();
  for (auto& [key, value] : core->db->all_settings()) out[key] = value;
  return out;
}

Answer settings_set(const Call& call) {
  FERROW_TRY(key, call.arg<std::string>("key"));
  FERROW_TRY(value, call.arg<std::string>("value"));
  FERROW_TRY(core, call.core());
  // A failed store becomes the command's error; a null answer means success with nothing to
  // return.
  if (auto done = core->db->set_setting(key, value); !done) return tl::unexpected(done.error());
  return nullptr;
}

Answer window_show(const Call& call) {
  FERROW_TRY(label, call.arg<std::string>("label"));
  // The main window has its own way of being shown; every other label is passed on unchanged.
  if (label == "main") show_main(call.app());
  else show_window(call.app(), label);
  return nullptr;
}

Answer window_hide(const Call& call) {
  FERROW_TRY(label, call.arg<std::string>("label"));
  hide_window(call.app(), label);
  return nullptr;
}

Answer widget_get(const Call& call) {
  FERROW_TRY(core, call.core());
  // Only the exact text "1" counts as on; a setting that was never stored reads as "0", so off.
  return core->db->setting_or("widget", "0") == "1";
}

Answer widget_set(const Call& call) {
  FERROW_TRY(on, call.arg<bool>("on"));
  FERROW_TRY(core, call.core());
  // The window follows `on` even when the setting cannot be stored.
  (void)core->db->set_setting("widget", on ? "1" : "0");
  if (on) show_window(call.app(), "upnext");
  else hide_window(call.app(), "upnext");
  return nullptr;
}

Answer frontend_ready(const Call& call) {
  FERROW_TRY(core, call.core());
  // Answers with the waiting route, or null when there is none.
  if (auto route = core->take_pending_route()) return *route;
  return nullptr;
}

Answer js_log(const Call& call) {
  FERROW_TRY(level_text, call.arg<std::string>("level"));
  FERROW_TRY(message, call.arg<std::string>("msg"));
  // Any level other than "error" and "warn", such as "debug", is logged as info.
  const auto level = level_text == "error" ? spdlog::level::err
                     : level_text == "warn" ? spdlog::level::warn
                                            : spdlog::level::info;
  auto logger = log::get("ferrow_core::commands");
  // The message is an argument and not the format string, so braces in it are printed as they
  // stand.
  if (logger->should_log(level)) logger->log(level, "[js] {}", message);
  return nullptr;
}

// Not subject to the "notifications" switch: it shows what an alert looks like.
Answer test_toast(const Call& call) {
  FERROW_TRY(core, call.core());
  show_toast(call.app(), core->info.brand, "Notifications are working. Alerts will look like this.", std::string("/"));
  return nullptr;
}

Answer startup_get_command(const Call& call) {
  FERROW_TRY(core, call.core());
  FERROW_TRY(on, startup_get(core->info.id));
  return on;
}

Answer startup_set_command(const Call& call) {
  FERROW_TRY(enabled, call.arg<bool>("enabled"));
  FERROW_TRY(core, call.core());
  // Answers with the state startup_set reports, not with an echo of the request.
  FERROW_TRY(on, startup_set(core->info.id, enabled));
  return on;
}

Answer api_get(const Call& call) {
  FERROW_TRY(path, call.arg<std::string>("path"));
  FERROW_TRY(max_age, call.optional_arg<std::uint64_t>("maxAgeSec"));
  FERROW_TRY(core, call.core());
  // Without maxAgeSec the age is 0. The cap is applied while the value is still unsigned, as a
  // huge one would turn negative in the cast: 5000000000 becomes 2147483647, which still fits 64
  // bits when converted to nanoseconds.
  const auto seconds = std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(max_age.value_or(0), INT32_MAX)));
  FERROW_TRY(result, core->http->fetch_cached(*core->db, &call.app(), path, seconds));
  return result.to_json();
}

}  // namespace

// Builds a new table on each call. The kind given here goes with each handler: the startup
// commands are blocking, api_get is async and the other generic ones are sync.
CommandTable core_commands() {
  CommandTable table;
  table.add("product_info", CommandKind::sync, product_info)
      .add("settings_all", CommandKind::sync, settings_all)
      .add("settings_set", CommandKind::sync, settings_set)
      .add("window_show", CommandKind::sync, window_show)
      .add("window_hide", CommandKind::sync, window_hide)
      .add("widget_get", CommandKind::sync, widget_get)
      .add("widget_set", CommandKind::sync, widget_set)
      .add("frontend_ready", CommandKind::sync, frontend_ready)
      .add("js_log", CommandKind::sync, js_log)
      .add("test_toast", CommandKind::sync, test_toast)
      .add("startup_get", CommandKind::blocking, startup_get_command)
      .add("startup_set", CommandKind::blocking, startup_set_command)
      .add("api_get", CommandKind::async, api_get);
  // Merged after the generic commands, which therefore keep precedence if a name occurs twice.
  table.merge(job_commands());
  table.merge(awake_commands());
  table.merge(browser_commands());
  return table;
}

}  // namespace ferrow_core
