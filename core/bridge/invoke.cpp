/*
 * Carries a call from a page to its command and sends the answer back as JSON text. invoke checks
 * the body, then picks the shell's own table or the given one and runs the command at once, on the
 * runtime or on its blocking pool. Every path ends in finish, which turns the Answer into the
 * reply; answers from tasks reach it through the event loop. run_command is the in-process route:
 * it runs on the calling thread and returns the Answer itself.
 */
#include "core/bridge/invoke.hpp"

#include <future>

#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/base/json.hpp"
#include "core/base/runtime.hpp"
#include "core/platform/backend.hpp"
#include "core/platform/opener.hpp"
#include "core/platform/event_loop.hpp"
#include "core/platform/window_host.hpp"

namespace ferrow_core {

using nlohmann::json;

namespace {

// An encoded answer skips dump. For others the replace handler swaps invalid UTF-8 for U+FFFD,
// where the default handler would throw.
std::string answer_text(const nlohmann::ordered_json& value) {
  if (is_encoded_answer(value)) return std::string(encoded_answer_text(value));
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// In this process an encoded answer is handed back as the value it encodes.
Answer decoded(Answer answer) {
  if (answer && is_encoded_answer(*answer)) return nlohmann::ordered_json::parse(encoded_answer_text(*answer));
  return answer;
}

std::string failure_text(const std::string& message) {
  return json(message).dump(-1, ' ', false, json::error_handler_t::replace);
}

// A std::exception becomes an ordinary failure carrying its what() text, so a throwing command
// still yields an answer and the exception does not escape into the loop or a worker.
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
  // Built once, on the first shell call, and shared by later ones.
  static const CommandTable table = [] {
    CommandTable calls;
    calls
        .add(
            "emit", CommandKind::sync,
            [](const Call& call, std::string event, std::optional<json> payload) -> Answer {
              // An absent payload and an explicit null both reach the pages as null.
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
              // Tested before the opener is called, so an address with another scheme never
              // reaches the default handler.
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
  // Shared because std::function needs a copyable callable and a promise can only be moved; the
  // responder's copy also keeps the promise alive. A second answer would make set_value throw.
  auto later = std::make_shared<std::promise<Answer>>();
  auto future = later->get_future();
  const Call call(app, command->name, args, label, [later](Answer answer) { later->set_value(std::move(answer)); });
  auto answer = run_guarded(*command, call);
  // After defer this blocks until the responder is called, so the deferred work must not need the
  // calling thread to finish.
  return decoded(call.deferred() ? future.get() : answer);
}

void invoke(App& app, const CommandTable& table, const std::string& label, const std::string& name,
            const std::string& body, platform::Reply reply) {
  auto finish = [reply](const Answer& answer) {
    if (answer) reply(true, answer_text(*answer));
    else reply(false, failure_text(answer.error()));
  };
  // Measured on the raw text, so an overly nested body is refused before the parser sees it.
  if (!nesting_within(body, max_json_depth)) {
    finish(tl::unexpected(fmt::format("invalid args for command `{}`: the JSON nests deeper than {} levels", name, max_json_depth)));
    return;
  }
  // An empty body counts as {}, so a command without required arguments can be called with none.
  auto parsed = body.empty() ? tl::expected<json, std::string>(json::object()) : parse_json(body);
  if (!parsed || !parsed->is_object()) {
    finish(tl::unexpected(fmt::format("invalid args for command `{}`: the arguments must be a JSON object", name)));
    return;
  }
  json args = std::move(*parsed);
  if (name.starts_with(shell_call_prefix)) {
    const auto call = std::string_view(name).substr(shell_call_prefix.size());
    // Looked up here first so that "__shell/foo" fails as an unknown shell call `foo`, not with
    // run_command's "command not found".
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
    // This Call has no responder and deferred() is not consulted: the returned value is the
    // answer.
    finish(run_guarded(*command, Call(app, command->name, args, label)));
    return;
  }
  // An answer from another thread is posted back to the loop.
  auto answer_on_loop = [&app, finish](Answer answer) {
    app.loop().post([finish, answer = std::move(answer)] { finish(answer); });
  };
  if (command->kind == CommandKind::async) {
    // The task outlives this function, so it owns label and args, which Call only refers to. app
    // and the table behind command are not copied and must outlive it.
    app.runtime().spawn([&app, command, label, args = std::move(args), answer_on_loop] {
      const Call call(app, command->name, args, label, answer_on_loop);
      auto answer = run_guarded(*command, call);
      // After defer the returned value is dropped, and the responder posts the answer instead. The
      // Call and args end with this task, so deferred work needs its own copies.
      if (!call.deferred()) answer_on_loop(std::move(answer));
    });
    return;
  }
  app.runtime().spawn_blocking([&app, command, label, args = std::move(args), answer_on_loop] {
    answer_on_loop(run_guarded(*command, Call(app, command->name, args, label)));
  });
}

}  // namespace ferrow_core
