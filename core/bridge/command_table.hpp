#pragma once
// The command table: named commands that the pages call with one JSON object of arguments. Each
// command is registered with its arguments' keys and types; the table decodes them before the
// command runs. With the commands it names what else the pages share with this side (the events
// sent to them, the settings both read, the jobs), and describes all of it: the pages' build makes
// its types and constants from that description.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/base/result.hpp"
#include "core/jobs/job_spec.hpp"

namespace ferrow_core {

class App;
struct Core;

// A command's answer: a JSON value whose object members keep the order they were written in,
// or the failure text that reaches the page as a JSON string.
using Answer = tl::expected<nlohmann::ordered_json, std::string>;

// An answer already encoded as JSON text, handed to the page as it is (carried as a binary value,
// which no command answers otherwise). Callers in this process get it decoded.
nlohmann::ordered_json encoded_answer(const std::string& json_text);
bool is_encoded_answer(const nlohmann::ordered_json& value);
std::string_view encoded_answer_text(const nlohmann::ordered_json& value);

// How a value's type is described to the pages' side, precise enough for their types:
// {"type": "string" | "integer" | "number" | "boolean" | "any"}, an integer's {"minimum": 0},
// {"type": "enum", "values": [...]} or {"type": "object", "name": ..., "fields": [...]}, whose
// fields are described as arguments are.
using TypeDescription = nlohmann::ordered_json;

// Decoding of one JSON value into a command argument; the message follows the shell's decoder.
// A type that commands take specialises both decode and describe_type.
template <typename T>
tl::expected<T, std::string> decode(const nlohmann::json& value);
template <typename T>
TypeDescription describe_type();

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
template <>
TypeDescription describe_type<std::string>();
template <>
TypeDescription describe_type<std::int64_t>();
template <>
TypeDescription describe_type<std::uint64_t>();
template <>
TypeDescription describe_type<bool>();
template <>
TypeDescription describe_type<double>();
template <>
TypeDescription describe_type<nlohmann::json>();

std::string fmt_missing(std::string_view key);

// "missing field `key`" or the value's own decoding failure.
template <typename T>
tl::expected<T, std::string> decode_member(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return tl::unexpected(fmt_missing(key));
  return decode<T>(*it);
}
// Absent or null is none.
template <typename T>
tl::expected<std::optional<T>, std::string> decode_optional_member(const nlohmann::json& object,
                                                                   std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<T>{};
  auto value = decode<T>(*it);
  if (!value) return tl::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

// Where an answer that comes later goes: called once, from any thread.
using Responder = std::function<void(Answer)>;

// One call as a command sees it.
class Call {
 public:
  Call(App& app, std::string_view command, const nlohmann::json& args, std::string_view label = "main",
       Responder later = nullptr)
      : app_(app), command_(command), args_(args), label_(label), later_(std::move(later)) {}

  App& app() const { return app_; }
  std::string_view command() const { return command_; }
  // The window whose page made the call.
  std::string_view label() const { return label_; }
  const nlohmann::json& args() const { return args_; }

  // The Core, or the missing-state failure when set-up has not registered it yet.
  tl::expected<std::shared_ptr<Core>, std::string> core() const;
  // "invalid args `key` for command `name`: message".
  std::string invalid_args(std::string_view key, std::string_view message) const;

  // Takes over answering, for a command that hands its work on instead of waiting for it: what the
  // command returns is then ignored and the answer is what goes to the responder. Only async
  // commands can defer.
  Responder defer() const {
    deferred_ = true;
    return later_;
  }
  bool deferred() const { return deferred_; }

 private:
  App& app_;
  std::string_view command_;
  const nlohmann::json& args_;
  std::string_view label_;
  Responder later_;
  mutable bool deferred_ = false;
};

// How an argument (or an object's field) is described to the pages' side: as
// {"key", the type's members, "optional"}. An optional one may be absent or null.
struct ArgInfo {
  std::string key;
  TypeDescription type;
  bool optional = false;
};
nlohmann::ordered_json describe_arg(const ArgInfo& arg);

// The type of a text that holds one of the values.
TypeDescription enum_type(const std::vector<std::string_view>& values);
// The type of an object with the fields, by the name the native side knows it by.
TypeDescription object_type(std::string_view name, const std::vector<ArgInfo>& fields);

// A required argument of type T under key.
template <typename T>
struct Arg {
  using value_type = T;
  std::string_view key;

  tl::expected<T, std::string> decode(const Call& call) const {
    auto value = decode_member<T>(call.args(), key);
    if (!value) return tl::unexpected(call.invalid_args(key, value.error()));
    return value;
  }
  ArgInfo info() const { return {std::string(key), describe_type<T>(), false}; }
};

// An argument that may be absent or null.
template <typename T>
struct OptionalArg {
  using value_type = std::optional<T>;
  std::string_view key;

  tl::expected<std::optional<T>, std::string> decode(const Call& call) const {
    auto value = decode_optional_member<T>(call.args(), key);
    if (!value) return tl::unexpected(call.invalid_args(key, value.error()));
    return value;
  }
  ArgInfo info() const { return {std::string(key), describe_type<T>(), true}; }
};

template <typename T>
Arg<T> arg(std::string_view key) {
  return {key};
}
template <typename T>
OptionalArg<T> optional_arg(std::string_view key) {
  return {key};
}

enum class CommandKind {
  sync,      // on the main thread, in arrival order
  async,     // on a worker of the shared runtime; may answer later (Call::defer)
  blocking,  // on the runtime's pool for blocking work
};

struct Command {
  std::string name;
  CommandKind kind = CommandKind::sync;
  std::vector<ArgInfo> args;
  bool needs_core = false;
  // Decodes the arguments, then runs the command.
  std::function<Answer(const Call&)> run;
};

namespace detail {

// Every argument in order; the first failure stops the decoding.
template <typename... Params>
tl::expected<std::tuple<typename Params::value_type...>, std::string> decode_args(const Call& call,
                                                                                  const Params&... params) {
  std::optional<std::string> failure;
  [[maybe_unused]] const auto one = [&](const auto& param) {
    using Value = typename std::decay_t<decltype(param)>::value_type;
    if (failure) return Value{};
    auto value = param.decode(call);
    if (!value) {
      failure = std::move(value).error();
      return Value{};
    }
    return std::move(*value);
  };
  // A braced list runs the decoders from left to right.
  std::tuple<typename Params::value_type...> values{one(params)...};
  if (failure) return tl::unexpected(std::move(*failure));
  return values;
}

}  // namespace detail

class CommandTable {
 public:
  // Registers a command. fn takes the call, then the Core when it needs one, then the decoded
  // arguments in the order given: (const Call&, [Core&,] T1, T2, ...). The arguments are decoded
  // first, then the Core is looked up; the command runs only when both succeed. A name that is
  // already in the table is a programming error and throws std::logic_error.
  template <typename Fn, typename... Params>
  CommandTable& add(std::string name, CommandKind kind, Fn fn, Params... params) {
    constexpr bool with_core = std::is_invocable_r_v<Answer, Fn, const Call&, Core&, typename Params::value_type...>;
    static_assert(with_core || std::is_invocable_r_v<Answer, Fn, const Call&, typename Params::value_type...>,
                  "a command takes (const Call&, [Core&,] its arguments...) and answers an Answer");
    Command command{name, kind, {params.info()...}, with_core, [fn, params...](const Call& call) -> Answer {
                      auto values = detail::decode_args(call, params...);
                      if (!values) return tl::unexpected(std::move(values).error());
                      return std::apply(
                          [&](auto&&... decoded) -> Answer {
                            if constexpr (with_core) {
                              FERROW_TRY(core, call.core());
                              return fn(call, *core, std::move(decoded)...);
                            } else {
                              return fn(call, std::move(decoded)...);
                            }
                          },
                          std::move(*values));
                    }};
    return insert(std::move(command));
  }
  // What else the pages share with this side: the events it sends them, the settings both read
  // and the jobs, whose daily times are settings too (with the job's default time). Each name is
  // added once, as a command's is.
  CommandTable& add_events(std::span<const std::string_view> names);
  CommandTable& add_settings(std::span<const std::string_view> keys);
  CommandTable& add_jobs(std::span<const JobSpec> jobs);

  // Takes every command, event, setting and job of the other table; the same rule for names applies.
  CommandTable& merge(CommandTable other);

  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;
  // {"commands": [{"name", "kind", "args": [described arguments], "core"}] by name,
  //  "events": [names] and "settings": [{"key", "default"}] by name,
  //  "jobs": [{"id", "periodSeconds"} or {"id", "timeKey", "defaultTime", "days"}] in the order added}.
  // A daily job's days run from Monday = 0 to Sunday = 6; null days are every day.
  nlohmann::ordered_json describe() const;

 private:
  struct Job {
    std::string id;
    Schedule schedule;
  };

  CommandTable& insert(Command command);
  void add_setting(std::string_view key, std::optional<std::string> default_value);
  void insert_job(Job job);

  std::map<std::string, Command, std::less<>> commands_;
  std::set<std::string, std::less<>> events_;
  std::map<std::string, std::optional<std::string>, std::less<>> settings_;
  std::vector<Job> jobs_;
};

// Runs a command straight from the table, on the calling thread, as the bridge does for a page.
Answer run_command(const CommandTable& table, App& app, std::string_view name, const nlohmann::json& args,
                   std::string_view label = "main");

}  // namespace ferrow_core
