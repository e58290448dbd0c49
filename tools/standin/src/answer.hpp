#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

inline constexpr const char *kJsonType = "application/json; charset=utf-8";
inline constexpr const char *kHtmlType = "text/html; charset=utf-8";
inline constexpr const char *kSvgType = "image/svg+xml";
// Exactly this value: the server library leaves it uncompressed, so events are not held back.
inline constexpr const char *kEventStreamType = "text/event-stream";

// One reply, built by a route before it is written to the wire, so that
// fault switches can reshape it without knowing which route made it.
struct Answer {
    int status = 200;
    std::string content_type = kJsonType;
    std::string body;
    // When not empty the reply is streamed: these pieces, one after another,
    // with `gap` between them; `body` is then unused.
    std::vector<std::string> pieces;
    std::chrono::milliseconds gap{0};
    // Send headers announcing the whole body, then stop halfway.
    bool cut = false;
};

inline Answer json_answer(const nlohmann::ordered_json &value, int status = 200) {
    Answer a;
    a.status = status;
    a.body = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return a;
}

inline Answer error_answer(int status, const std::string &message) {
    return json_answer(nlohmann::ordered_json{{"error", message}}, status);
}

inline Answer typed_answer(std::string body, const char *content_type, int status = 200) {
    Answer a;
    a.status = status;
    a.content_type = content_type;
    a.body = std::move(body);
    return a;
}

}  // namespace standin
