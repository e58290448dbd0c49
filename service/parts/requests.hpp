#pragma once
// What the contract's requests may hold: the checks made once, before any part is asked.
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "service/parts/contract.hpp"

namespace duskreel_service {

// Errors are the texts of a 400 answer.
template <typename T>
using Checked = tl::expected<T, std::string>;

bool is_mood(std::string_view mood);
bool is_kind(std::string_view kind);
// 32 lowercase hexadecimal characters, the shape of a link token.
bool is_link_token(std::string_view s);

// The body as a JSON object.
Checked<nlohmann::json> json_body(const httplib::Request& req);
// The series of an id list ("tv:" + id, joined by ","), in the order asked, each once; other
// tokens are left out.
std::vector<TitleId> series_ids(const std::string& list);
// The body's member `name` as a link token.
Checked<std::string> token_member(const nlohmann::json& body, const char* name);
// The items (and version) of a link sync body.
Checked<void> check_link_items(const nlohmann::json& body);
// `answered`: the thread ends with the assistant's answer (the suggestion request) rather than
// with the user's question (the chat request).
Checked<Chat> parse_chat(const nlohmann::json& body, bool answered);
Checked<void> check_report(const nlohmann::json& body);

}  // namespace duskreel_service
