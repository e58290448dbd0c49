#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace standin {

struct ChatMessage {
    std::string role;  // "user" or "assistant"
    std::string content;
};

struct ChatRequest {
    std::vector<ChatMessage> messages;
    std::string title;
    std::string facts;
};

// `answered`: the thread ends with the assistant's answer (the suggestion
// request) rather than with the user's question (the chat request).
tl::expected<ChatRequest, std::string> parse_chat(const nlohmann::json &body, bool answered);

// The answer text, written from the question and the facts the page sent.
std::string chat_reply(const ChatRequest &chat);
// The answer as event-stream events: a comment, several deltas, a final event.
std::vector<std::string> chat_events(const std::string &reply);
nlohmann::ordered_json chat_suggestions(const ChatRequest &chat);

tl::expected<void, std::string> check_report(const nlohmann::json &body);

}  // namespace standin
