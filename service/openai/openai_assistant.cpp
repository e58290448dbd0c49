/*
 * Sends the chat to the completions endpoint in two ways: streamed for the answer, where received
 * bytes pass through a translator and its text pieces go straight to the caller, and as one whole
 * reply for the suggestions. Both take the model and the choice about facts from the settings. A
 * failed answer goes back as an error, while failed suggestions are logged and become empty lists.
 */
#include "service/openai/openai_assistant.hpp"

#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "service/openai/prompts.hpp"
#include "service/openai/stream_translator.hpp"
#include "service/openai/suggestions.hpp"

namespace duskreel_service {
namespace {

constexpr const char* kCompletions = "/v1/chat/completions";

}  // namespace

OpenAiAssistant::OpenAiAssistant(Upstream& server, OpenAiSettings settings)
    : server_(server), settings_(std::move(settings)) {}

Result<void> OpenAiAssistant::answer(const Chat& chat,
                                     const std::function<bool(const std::string& delta)>& on_delta) {
  const nlohmann::json body = {{"model", settings_.model},
                               {"stream", true},
                               {"messages", answer_messages(chat, settings_.include_facts)}};
  StreamTranslator translator;
  bool started = false;
  const auto streamed = server_.post_stream(kCompletions, body, [&](std::string_view bytes) {
    for (const auto& delta : translator.feed(bytes)) {
      // Set before the piece is handed on, so a caller that stops at the very first piece still
      // counts as answered and gets no error.
      started = true;
      if (!on_delta(delta)) return false;
    }
    return true;
  });
  // Once text has gone out the page keeps it: a break only ends the stream.
  if (started) {
    if (!streamed) spdlog::warn("the assistant's answer broke off: {}", streamed.error().message);
    return {};
  }
  if (!streamed) return tl::unexpected(streamed.error());
  // A refusal can arrive as an event inside a stream that itself succeeded, so it is looked for
  // only after the request's own error.
  if (const auto& error = translator.error()) return failure(502, fmt::format("the assistant refused: {}", *error));
  return failure(502, "the assistant sent no answer");
}

ojson OpenAiAssistant::suggestions(const Chat& chat) {
  const nlohmann::json body = {{"model", settings_.model},
                               {"stream", false},
                               {"messages", suggestion_messages(chat, settings_.include_facts)},
                               {"response_format", {{"type", "json_object"}}}};
  const auto completion = server_.post_json(kCompletions, body);
  if (!completion) {
    spdlog::warn("no chat suggestions: {}", completion.error().message);
    return no_suggestions();
  }
  return read_suggestions(*completion);
}

}  // namespace duskreel_service
