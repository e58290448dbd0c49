#include "core/bridge/command_table.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "core/app/app.hpp"

namespace ferrow_core {

nlohmann::ordered_json encoded_answer(const std::string& json_text) {
  return nlohmann::ordered_json::binary(std::vector<std::uint8_t>(json_text.begin(), json_text.end()));
}

bool is_encoded_answer(const nlohmann::ordered_json& value) { return value.is_binary(); }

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
  if (!value.is_number()) return invalid_type(value, "f64");
  return value.get<double>();
}

template <>
tl::expected<json, std::string> decode(const json& value) {
  return value;
}

std::string Call::invalid_args(std::string_view key, std::string_view message) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message);
}

tl::expected<std::shared_ptr<Core>, std::string> Call::core() const {
  if (auto core = app_.core()) return core;
  return tl::unexpected(fmt::format(
      "state `ferrow_core::Core` is not managed yet: argument `core` of command `{}` cannot be provided", command_));
}

template <>
std::string_view type_name<std::string>() {
  return "string";
}
template <>
std::string_view type_name<std::int64_t>() {
  return "integer";
}
template <>
std::string_view type_name<std::uint64_t>() {
  return "integer >= 0";
}
template <>
std::string_view type_name<bool>() {
  return "boolean";
}
template <>
std::string_view type_name<double>() {
  return "number";
}
template <>
std::string_view type_name<json>() {
  return "any";
}

CommandTable& CommandTable::insert(Command command) {
  auto name = command.name;
  if (!commands_.emplace(name, std::move(command)).second)
    throw std::logic_error(fmt::format("the command {} is registered twice", name));
  return *this;
}

CommandTable& CommandTable::merge(CommandTable other) {
  for (auto& [name, command] : other.commands_) insert(std::move(command));
  return *this;
}

const Command* CommandTable::find(std::string_view name) const {
  const auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, command] : commands_) out.push_back(name);
  return out;
}

nlohmann::ordered_json CommandTable::describe() const {
  auto commands = nlohmann::ordered_json::array();
  for (const auto& [name, command] : commands_) {
    auto args = nlohmann::ordered_json::array();
    for (const auto& arg : command.args)
      args.push_back({{"key", arg.key}, {"type", arg.type}, {"optional", arg.optional}});
    const char* kind = command.kind == CommandKind::sync ? "sync" : command.kind == CommandKind::async ? "async" : "blocking";
    commands.push_back({{"name", name}, {"kind", kind}, {"args", std::move(args)}, {"core", command.needs_core}});
  }
  return {{"commands", std::move(commands)}};
}

}  // namespace ferrow_core
