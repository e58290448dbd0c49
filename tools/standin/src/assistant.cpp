/*
 * Checks the JSON bodies of chat, suggestion and report requests and composes the answers without
 * any stored state. A chat body goes through parse_chat into a ChatRequest, from which chat_reply
 * writes one Markdown text and chat_events cuts that text into event-stream pieces;
 * chat_suggestions builds its lists from the same struct. check_report stands apart and only
 * validates. Bad input comes back as a message in the expected's error, with the first failed
 * check deciding which one.
 */
#include "assistant.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "text.hpp"

namespace standin {

namespace {

constexpr std::size_t kMaxMessages = 50;
constexpr std::size_t kMaxContent = 4000;
constexpr std::size_t kMaxNote = 500;
constexpr std::size_t kDeltaTarget = 24;  // bytes per streamed piece, roughly
// check_report spells these out again in its error text, so change both together.
constexpr std::array<const char *, 4> kReasons{"Offensive", "Inaccurate", "Unsafe", "Other"};

bool is_string_member(const nlohmann::json &j, const char *name) {
    return j.contains(name) && j.at(name).is_string();
}

// Cuts only at a semicolon followed by a space and drops blank parts: "2019; ; Drama" gives "2019"
// and "Drama". With no separator left, end is the size, so start moves past it and the loop stops.
std::vector<std::string> split_facts(const std::string &facts) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < facts.size()) {
        auto end = facts.find("; ", start);
        if (end == std::string::npos) end = facts.size();
        auto part = trim(facts.substr(start, end - start));
        if (!part.empty()) parts.push_back(part);
        start = end + 2;
    }
    return parts;
}

// The dump stays on one line and escapes line breaks inside strings, so a reply with newlines
// cannot end the event early. The replace handler substitutes invalid UTF-8, where the default
// would throw.
std::string sse_data(const nlohmann::ordered_json &payload) {
    return "data: " + payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n\n";
}

}  // namespace

tl::expected<ChatRequest, std::string> parse_chat(const nlohmann::json &body, bool answered) {
    if (!body.is_object()) return tl::make_unexpected("body must be a JSON object");
    // A missing member becomes a null value, which then fails the array check below with the same
    // message as a wrong type.
    const auto &messages = body.contains("messages") ? body.at("messages") : nlohmann::json();
    if (!messages.is_array() || messages.empty() || messages.size() > kMaxMessages)
        return tl::make_unexpected(fmt::format("messages must be an array of 1 to {} messages", kMaxMessages));
    ChatRequest chat;
    for (const auto &m : messages) {
        if (!m.is_object() || !is_string_member(m, "role") || !is_string_member(m, "content"))
            return tl::make_unexpected("each message needs role and content strings");
        const auto role = m.at("role").get<std::string>();
        if (role != "user" && role != "assistant") return tl::make_unexpected("role must be \"user\" or \"assistant\"");
        auto content = m.at("content").get<std::string>();
        if (utf8_length(content) > kMaxContent) return tl::make_unexpected("a message is too long");
        chat.messages.push_back({role, std::move(content)});
    }
    // The size check above guarantees that back() exists. With answered set, the role of the last
    // message is not checked.
    if (!answered && chat.messages.back().role != "user")
        return tl::make_unexpected("the last message must be the user's question");
    const auto &context = body.contains("context") ? body.at("context") : nlohmann::json();
    if (!context.is_object() || !is_string_member(context, "title") || !is_string_member(context, "facts"))
        return tl::make_unexpected("context must be {title: string, facts: string}");
    chat.title = context.at("title").get<std::string>();
    chat.facts = context.at("facts").get<std::string>();
    return chat;
}

std::string chat_reply(const ChatRequest &chat) {
    // Searches from the end, so the latest user message is quoted even when an assistant answer
    // follows it.
    auto question = std::find_if(chat.messages.rbegin(), chat.messages.rend(),
                                 [](const ChatMessage &m) { return m.role == "user"; });
    const std::string asked = question == chat.messages.rend() ? std::string() : trim(question->content);
    const std::string title = chat.title.empty() ? std::string("this title") : chat.title;
    std::string reply = fmt::format("Here is the short take on **{}**.\n\n", title);
    const auto facts = split_facts(chat.facts);
    if (facts.empty()) {
        reply += "- Little is known about it yet.";
    } else {
        for (std::size_t i = 0; i < facts.size() && i < 4; ++i) reply += (i ? "\n- " : "- ") + facts[i];
    }
    reply += fmt::format("\n\nYou asked: *{}*\nIf the facts above sound like your kind of evening, it is worth a try.",
                         asked.empty() ? "nothing yet" : asked);
    return reply;
}

// The deltas joined in order give back the reply exactly, spaces included. If the first space at
// or after byte 24 is at byte 27, the first piece is bytes 0 to 27 and the next starts at 28.
std::vector<std::string> chat_events(const std::string &reply) {
    std::vector<std::string> events{": answer follows\n\n"};
    std::size_t start = 0;
    while (start < reply.size()) {
        // Break after a space past the target size, so multi-byte characters stay whole.
        auto end = reply.find(' ', std::min(start + kDeltaTarget, reply.size()));
        end = end == std::string::npos ? reply.size() : end + 1;
        events.push_back(sse_data({{"delta", reply.substr(start, end - start)}}));
        start = end;
    }
    events.push_back(sse_data({{"done", true}}));
    return events;
}

nlohmann::ordered_json chat_suggestions(const ChatRequest &chat) {
    const std::string &t = chat.title;
    return {{"searches", {t + " reviews", t + " cast", "where to stream " + t}},
            {"replies", {"Is it good for a family night?", "How long is it?", "What should I watch after it?"}}};
}

tl::expected<void, std::string> check_report(const nlohmann::json &body) {
    if (!body.is_object()) return tl::make_unexpected("body must be a JSON object");
    // Checking all six types first lets the later get calls read strings without throwing. Of
    // these, only app is refused for being empty by a check of its own.
    for (const char *name : {"app", "reason", "note", "question", "answer", "version"})
        if (!is_string_member(body, name)) return tl::make_unexpected(fmt::format("{} must be a string", name));
    const auto reason = body.at("reason").get<std::string>();
    if (std::find(kReasons.begin(), kReasons.end(), reason) == kReasons.end())
        return tl::make_unexpected("reason must be one of Offensive, Inaccurate, Unsafe, Other");
    if (utf8_length(body.at("note").get<std::string>()) > kMaxNote)
        return tl::make_unexpected(fmt::format("note must be at most {} characters", kMaxNote));
    if (body.at("app").get<std::string>().empty()) return tl::make_unexpected("app must not be empty");
    return {};
}

}  // namespace standin
