/*
 * Turns JSON values into typed command arguments and keeps the registry of commands, events,
 * settings and jobs. The decoders return a bare message, which Call::invalid_args wraps with the
 * argument's key and the command's name. Registration ends in insert, add_setting, insert_job or
 * an emplace into events_, each of which refuses a repeated name by throwing, and merge passes
 * through the same checks. Once filled, the table is read by find, names and describe.
 */
#include "core/bridge/command_table.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <fmt/format.h>

#include "core/app/app.hpp"

namespace ferrow_core {

// The text is copied byte for byte and not checked to be JSON; the binary type alone marks it as
// encoded.
nlohmann::ordered_json encoded_answer(const std::string& json_text) {
  return nlohmann::ordered_json::binary(std::vector<std::uint8_t>(json_text.begin(), json_text.end()));
}

bool is_encoded_answer(const nlohmann::ordered_json& value) { return value.is_binary(); }

// The view points into value's own bytes, so it is good only while value lives unchanged. A value
// that is not binary makes get_binary throw, so test with is_encoded_answer first.
std::string_view encoded_answer_text(const nlohmann::ordered_json& value) {
  const auto& bytes = value.get_binary();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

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
  // is_number_integer is true for unsigned values too, so this test comes first:
  // 9223372036854775808, one above INT64_MAX, is refused here, where a plain signed read would
  // turn it negative. A value such as -5 falls through to the next branch.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return tl::unexpected(fmt::format("invalid value: integer `{}`, expected i64", v));
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return invalid_type(value, "i64");
}

template <>
tl::expected<std::uint64_t, std::string> decode(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Only signed storage gets here: a negative number, or a non-negative one built from a signed
  // C++ integer. So -1 fails, while a signed 7 passes.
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
  // Integers count as numbers, so 5 decodes to 5.0; whole numbers beyond 2^53 may be rounded.
  if (!value.is_number()) return invalid_type(value, "f64");
  return value.get<double>();
}

template <>
tl::expected<json, std::string> decode(const json& value) {
  // Accepts any value, null included, though decode_optional_member turns null into none before
  // calling this.
  return value;
}

std::string Call::invalid_args(std::string_view key, std::string_view message) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message);
}

tl::expected<std::shared_ptr<Core>, std::string> Call::core() const {
  // The answer shares ownership, so the Core stays alive for as long as the caller holds it.
  if (auto core = app_.core()) return core;
  return tl::unexpected(fmt::format(
      "state `ferrow_core::Core` is not managed yet: argument `core` of command `{}` cannot be provided", command_));
}

template <>
TypeDescription describe_type<std::string>() {
  return {{"type", "string"}};
}
template <>
TypeDescription describe_type<std::int64_t>() {
  return {{"type", "integer"}};
}
template <>
TypeDescription describe_type<std::uint64_t>() {
  return {{"type", "integer"}, {"minimum", 0}};
}
template <>
TypeDescription describe_type<bool>() {
  return {{"type", "boolean"}};
}
template <>
TypeDescription describe_type<double>() {
  return {{"type", "number"}};
}
template <>
TypeDescription describe_type<json>() {
  return {{"type", "any"}};
}

TypeDescription enum_type(const std::vector<std::string_view>& values) {
  return {{"type", "enum"}, {"values", values}};
}

// Fields go through describe_arg, so a field whose type is itself an object nests its own "fields"
// list.
TypeDescription object_type(std::string_view name, const std::vector<ArgInfo>& fields) {
  auto described = nlohmann::ordered_json::array();
  for (const auto& field : fields) described.push_back(describe_arg(field));
  return {{"type", "object"}, {"name", name}, {"fields", std::move(described)}};
}

nlohmann::ordered_json describe_arg(const ArgInfo& arg) {
  nlohmann::ordered_json out{{"key", arg.key}};
  // The type's members are laid flat beside the key: a required u64 argument `count` gives {"key":
  // "count", "type": "integer", "minimum": 0, "optional": false}. A type member named "key" would
  // overwrite the argument's key.
  for (const auto& [member, value] : arg.type.items()) out[member] = value;
  out["optional"] = arg.optional;
  return out;
}

namespace {

// A name added twice is a programming error.
void refuse_twice(bool added, std::string_view what, std::string_view name) {
  if (!added) throw std::logic_error(fmt::format("the {} {} is added twice", what, name));
}

nlohmann::ordered_json describe_job(std::string_view id, const Schedule& schedule) {
  if (const auto* interval = std::get_if<Interval>(&schedule)) {
    // The cast truncates toward zero: two minutes give 120, and a part below one second would be
    // dropped.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval->period).count();
    return {{"id", id}, {"periodSeconds", seconds}};
  }
  // Whatever is not an Interval is taken as Daily; with a further alternative in Schedule,
  // std::get would throw here until it had its own branch.
  const auto& daily = std::get<Daily>(schedule);
  return {{"id", id},
          {"timeKey", daily.time_key},
          {"defaultTime", daily.default_time},
          {"days", daily.days ? nlohmann::ordered_json(*daily.days) : nlohmann::ordered_json(nullptr)}};
}

}  // namespace

CommandTable& CommandTable::insert(Command command) {
  // Copied first because command is moved from in the emplace below, while the key and the failure
  // text both still need the name.
  auto name = command.name;
  if (!commands_.emplace(name, std::move(command)).second)
    throw std::logic_error(fmt::format("the command {} is registered twice", name));
  return *this;
}

void CommandTable::add_setting(std::string_view key, std::optional<std::string> default_value) {
  // emplace leaves an existing entry as it was, so the first default stays in place when a
  // repeated key throws.
  refuse_twice(settings_.emplace(key, std::move(default_value)).second, "setting", key);
}

void CommandTable::insert_job(Job job) {
  // Jobs live in a vector to keep the order they were added in, so uniqueness needs this scan, and
  // it has to run before the push.
  refuse_twice(std::none_of(jobs_.begin(), jobs_.end(), [&](const Job& added) { return added.id == job.id; }), "job",
               job.id);
  jobs_.push_back(std::move(job));
}

CommandTable& CommandTable::add_events(std::span<const std::string_view> names) {
  for (const auto name : names) refuse_twice(events_.emplace(name).second, "event", name);
  return *this;
}

CommandTable& CommandTable::add_settings(std::span<const std::string_view> keys) {
  // No default is known for these keys, and describe shows that as null.
  for (const auto key : keys) add_setting(key, std::nullopt);
  return *this;
}

CommandTable& CommandTable::add_jobs(std::span<const JobSpec> jobs) {
  for (const auto& job : jobs) {
    // A daily job claims its time key as a setting. Listing that key in add_settings as well, or
    // giving it to two daily jobs, throws even when the job names differ.
    if (const auto* daily = std::get_if<Daily>(&job.schedule)) add_setting(daily->time_key, daily->default_time);
    insert_job({job.name, job.schedule});
  }
  return *this;
}

CommandTable& CommandTable::merge(CommandTable other) {
  // The map's key is not used: insert takes the name from the command itself.
  for (auto& [name, command] : other.commands_) insert(std::move(command));
  for (const auto& name : other.events_) refuse_twice(events_.emplace(name).second, "event", name);
  // The other table's settings already hold its jobs' times.
  for (auto& [key, default_value] : other.settings_) add_setting(key, std::move(default_value));
  for (auto& job : other.jobs_) insert_job(std::move(job));
  return *this;
}

const Command* CommandTable::find(std::string_view name) const {
  const auto it = commands_.find(name);
  // The pointer leads into a map node, which later insertions do not move; it holds until the
  // table is destroyed or moved into another by merge. invoke keeps it in tasks that run after it
  // has returned.
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  // Ascending by name, because the map is sorted.
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

// Commands, events and settings come from sorted containers, so the order of registration does not
// change their output; only the jobs reflect it.
nlohmann::ordered_json CommandTable::describe() const {
  auto commands = nlohmann::ordered_json::array();
  for (const auto& [name, command] : commands_) {
    auto args = nlohmann::ordered_json::array();
    for (const auto& arg : command.args) args.push_back(describe_arg(arg));
    // Any kind other than sync and async is reported as "blocking", so a new CommandKind needs its
    // own case here.
    const char* kind = command.kind == CommandKind::sync ? "sync" : command.kind == CommandKind::async ? "async" : "blocking";
    commands.push_back({{"name", name}, {"kind", kind}, {"args", std::move(args)}, {"core", command.needs_core}});
  }
  auto settings = nlohmann::ordered_json::array();
  for (const auto& [key, default_value] : settings_)
    settings.push_back({{"key", key}, {"default", default_value ? nlohmann::ordered_json(*default_value) : nullptr}});
  auto jobs = nlohmann::ordered_json::array();
  for (const auto& job : jobs_) jobs.push_back(describe_job(job.id, job.schedule));
  return {{"commands", std::move(commands)}, {"events", events_}, {"settings", std::move(settings)}, {"jobs", std::move(jobs)}};
}

}  // namespace ferrow_core
