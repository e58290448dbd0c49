#include "core/bridge/invoke.hpp"

#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/base/runtime.hpp"
#include "core/platform/backend.hpp"
#include "core/platform/opener.hpp"
#include "core/platform/event_loop.hpp"
#include "core/platform/window_host.hpp"

namespace ferrow_core {

using nlohmann::json;

namespace {

std::string answer_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string failure_text(const std::string& message) {
  return json(message).dump(-1, ' ', false, json::error_handler_t::replace);
}

Answer run_guarded(const Command& command, const Call& call) {
  try {
    return command.run(call);
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

// The shell's own calls, which are not commands: an event to every page, dragging the calling
// window, and opening a web, mail or phone address with the default handler.
constexpr std::string_view shell_call_prefix = "__shell/";

const CommandTable& shell_calls() {
  static const CommandTable table = [] {
    CommandTable calls;
    calls
        .add(
            "emit", CommandKind::sync,
            [](const Call& call, std::string event, std::optional<json> payload) -> Answer {
              call.app().emit(event, payload.value_or(nullptr));
              return nullptr;
            },
            arg<std::string>("event"), optional_arg<json>("payload"))
        .add("drag", CommandKind::sync,
             [](const Call& call) -> Answer {
               call.app().windows().start_drag(std::string(call.label()));
               return nullptr;
             })
        .add(
            "open_url", CommandKind::sync,
            [](const Call& call, std::string url) -> Answer {
              if (!platform::openable(url))
                return tl::unexpected(std::string("only http, https, mailto and tel addresses can be opened"));
              if (auto opened = call.app().platform().opener().open_url(url); !opened)
                return tl::unexpected(opened.error());
              return nullptr;
            },
            arg<std::string>("url"));
    return calls;
  }();
  return table;
}

}  // namespace

Answer run_command(const CommandTable& table, App& app, std::string_view name, const json& args,
                   std::string_view label) {
  const Command* command = table.find(name);
  if (!command) return tl::unexpected(fmt::format("command {} not found", name));
  return run_guarded(*command, Call(app, command->name, args, label));
}

void invoke(App& app, const CommandTable& table, const std::string& label, const std::string& name,
            const std::string& body, platform::Reply reply) {
  auto finish = [reply](const Answer& answer) {
    if (answer) reply(true, answer_text(*answer));
    else reply(false, failure_text(answer.error()));
  };
  json args = body.empty() ? json::object() : json::parse(body, nullptr, false);
  if (!args.is_object()) {
    finish(tl::unexpected(fmt::format("invalid args for command `{}`: the arguments must be a JSON object", name)));
    return;
  }
  if (name.starts_with(shell_call_prefix)) {
    const auto call = std::string_view(name).substr(shell_call_prefix.size());
    if (!shell_calls().find(call)) {
      finish(tl::unexpected(fmt::format("unknown shell call {}", call)));
      return;
    }
    finish(run_command(shell_calls(), app, call, args, label));
    return;
  }
  const Command* command = table.find(name);
  if (!command) {
    finish(tl::unexpected(fmt::format("command {} not found", name)));
    return;
  }
  if (command->kind == CommandKind::sync) {
    finish(run_guarded(*command, Call(app, command->name, args, label)));
    return;
  }
  auto task = [&app, command, label, args = std::move(args), finish] {
    auto answer = run_guarded(*command, Call(app, command->name, args, label));
    app.loop().post([finish, answer = std::move(answer)] { finish(answer); });
  };
  if (command->kind == CommandKind::async) app.runtime().spawn(std::move(task));
  else app.runtime().spawn_blocking(std::move(task));
}

}  // namespace ferrow_core
