#pragma once
// The command table: named commands that the pages call with one JSON object of arguments.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace ferrow_core {

class App;
struct Core;

// A command's answer: a JSON value whose object members keep the order they were written in,
// or the failure text that reaches the page as a JSON string.
using Answer = tl::expected<nlohmann::ordered_json, std::string>;

// Decoding of one JSON value into a command argument; the message follows the shell's decoder.
template <typename T>
tl::expected<T, std::string> decode(const nlohmann::json& value);
template <>
tl::expected<std::string, std::string> decode(const nlohmann::json& value);
template <>
tl::expected<std::int64_t, std::string> decode(const nlohmann::json& value);
template <>
tl::expected<std::uint64_t, std::string> decode(const nlohmann::json& value);
template <>
tl::expected<bool, std::string> decode(const nlohmann::json& value);
template <>
tl::expected<double, std::string> decode(const nlohmann::json& value);
template <>
tl::expected<nlohmann::json, std::string> decode(const nlohmann::json& value);

std::string fmt_missing(std::string_view key);

// "missing field `key`" or the value's own decoding failure.
template <typename T>
tl::expected<T, std::string> decode_member(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return tl::unexpected(fmt_missing(key));
  return decode<T>(*it);
}
template <typename T>
tl::expected<std::optional<T>, std::string> decode_optional_member(const nlohmann::json& object,
                                                                   std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<T>{};
  auto value = decode<T>(*it);
  if (!value) return tl::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}
// One call as a command sees it.
class Call {
 public:
  Call(App& app, std::string_view command, const nlohmann::json& args) : app_(app), command_(command), args_(args) {}

  App& app() const { return app_; }
  std::string_view command() const { return command_; }

  template <typename T>
  tl::expected<T, std::string> arg(std::string_view key) const {
    auto value = decode_member<T>(args_, key);
    if (!value) return tl::unexpected(invalid_args(key, value.error()));
    return value;
  }
  template <typename T>
  tl::expected<std::optional<T>, std::string> optional_arg(std::string_view key) const {
    auto value = decode_optional_member<T>(args_, key);
    if (!value) return tl::unexpected(invalid_args(key, value.error()));
    return value;
  }
  // The Core, or the missing-state failure when set-up has not registered it yet.
  tl::expected<std::shared_ptr<Core>, std::string> core() const;

  std::string invalid_args(std::string_view key, std::string_view message) const;

 private:
  App& app_;
  std::string_view command_;
  const nlohmann::json& args_;
};

enum class CommandKind {
  sync,      // on the main thread, in arrival order
  async,     // on a worker of the shared runtime
  blocking,  // on the runtime's pool for blocking work
};

struct Command {
  std::string name;
  CommandKind kind;
  std::function<Answer(const Call&)> run;
};

class CommandTable {
 public:
  CommandTable& add(std::string name, CommandKind kind, std::function<Answer(const Call&)> run);
  CommandTable& merge(CommandTable other);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<Command> commands_;
};

// The core's generic commands.
CommandTable core_commands();

}  // namespace ferrow_core

// Unwraps a tl::expected or returns its error from the enclosing function.
#define FERROW_TRY(name, expr)                                            \
  auto name##_result = (expr);                                            \
  if (!name##_result) return tl::unexpected(std::move(name##_result).error()); \
  auto name = std::move(*name##_result)
