/*
 * Turns a page's call into one reply. invoke() parses the arguments, then sends the call to the
 * shell's own handlers or to a command from the table. Sync commands run in place; others run on
 * one of the runtime's pools and pass their answer through the shell's post. Results and errors
 * both travel as JSON text, told apart by the reply's flag.
 */
#include "core/bridge.hpp"

#include <fmt/format.h>

#include "core/lib.hpp"
#include "core/runtime.hpp"

namespace ferrow_core {

using nlohmann::json;

namespace {

std::string answer_text(const nlohmann::ordered_json& value) {
  // The replace handler substitutes invalid UTF-8; the default one would throw while the reply is
  // being written.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string failure_text(const std::string& message) {
  return json(message).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Turns a std::exception into an error answer, so the page still gets its reply and the exception
// does not escape into a pool thread.
Answer run_guarded(const Command& command, App& app, const json& args) {
  try {
    return command.run(Call(app, command.name, args));
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

// The shell's own calls, which are not commands: an event to every page, dragging the calling
// window, and opening a web, mail or phone address with the default handler.
constexpr std::string_view shell_call_prefix = "__shell/";

bool openable(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (url.starts_with(scheme)) return true;
  }
  return false;
}

Answer shell_call(App& app, const std::string& label, std::string_view call, const json& args) {
  const Call decoded(app, call, args);
  if (call == "emit") {
    FERROW_TRY(event, decoded.arg<std::string>("event"));
    // The check is required: operator[] on a const json with a missing key is undefined behaviour.
    app.emit(event, args.contains("payload") ? args["payload"] : json(nullptr));
    return nullptr;
  }
  if (call == "drag") {
    app.shell().start_drag(label);
    return nullptr;
  }
  if (call == "open_url") {
    FERROW_TRY(url, decoded.arg<std::string>("url"));
    if (!openable(url)) return tl::unexpected(std::string("only http, https, mailto and tel addresses can be opened"));
    if (auto opened = app.shell().open_url(url); !opened) return tl::unexpected(opened.error());
    return nullptr;
  }
  return tl::unexpected(fmt::format("unknown shell call {}", call));
}

}  // namespace

// A page called a command: decode, run where the command's kind says, answer once.
void invoke(App& app, const CommandTable& table, const std::string& label, const std::string& name,
            const std::string& body, platform::Reply reply) {
  auto finish = [reply](const Answer& answer) {
    if (answer) reply(true, answer_text(*answer));
    else reply(false, failure_text(answer.error()));
  };
  // Bad JSON gives a discarded value rather than an exception, so the object check below catches
  // it together with valid non-objects such as [1].
  json args = body.empty() ? json::object() : json::parse(body, nullptr, false);
  if (!args.is_object()) {
    finish(tl::unexpected(fmt::format("invalid args for command `{}`: the arguments must be a JSON object", name)));
    return;
  }
  // Tested before the table, so a command whose name had this prefix would not be reached.
  if (name.starts_with(shell_call_prefix)) {
    finish(shell_call(app, label, name.substr(shell_call_prefix.size()), args));
    return;
  }
  const Command* command = table.find(name);
  if (!command) {
    finish(tl::unexpected(fmt::format("command {} not found", name)));
    return;
  }
  if (command->kind == CommandKind::sync) {
    finish(run_guarded(*command, app, args));
    return;
  }
  // The task holds app by reference and the command by pointer, so both must outlive it; the
  // arguments are moved in because invoke() returns first.
  auto task = [&app, command, args = std::move(args), finish] {
    auto answer = run_guarded(*command, app, args);
    app.shell().post([finish, answer = std::move(answer)] { finish(answer); });
  };
  // Sync has returned above, so every kind other than async goes to the blocking pool.
  if (command->kind == CommandKind::async) app.runtime().spawn(std::move(task));
  else app.runtime().spawn_blocking(std::move(task));
}

}  // namespace ferrow_core
