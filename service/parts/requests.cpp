/*
 * Checks request data and turns it into the contract's types, so that later code can read the
 * members without testing them again. The functions returning Checked stop at the first problem
 * and give its text. Type tests come before the reads, because nlohmann::json throws when a value
 * has another type or a key is absent. Members of a body that are not named here are ignored.
 * Nothing mutable is shared, so calls from several workers do not affect each other.
 */
#include "service/parts/requests.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

#include <fmt/format.h>

#include "service/parts/text.hpp"

namespace duskreel_service {

namespace {

constexpr std::array<std::string_view, 6> kMoods{"laugh", "thrill", "feelgood", "epic", "family", "drama"};
constexpr std::array<std::string_view, 4> kReasons{"Offensive", "Inaccurate", "Unsafe", "Other"};
constexpr std::size_t kMaxMessages = 50;
constexpr std::size_t kMaxContent = 4000;
constexpr std::size_t kMaxNote = 500;
constexpr std::size_t kMaxIdDigits = 9;

bool is_string_member(const nlohmann::json& j, const char* name) { return j.contains(name) && j.at(name).is_string(); }

// True for an empty view too, so the caller has to make sure there is at least one digit.
bool is_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Checked<ChatMessage> chat_message(const nlohmann::json& m) {
  if (!m.is_object() || !is_string_member(m, "role") || !is_string_member(m, "content"))
    return tl::make_unexpected("each message needs role and content strings");
  auto role = m.at("role").get<std::string>();
  if (role != "user" && role != "assistant") return tl::make_unexpected("role must be \"user\" or \"assistant\"");
  auto content = m.at("content").get<std::string>();
  // Counted in code points, not bytes: 4000 two-byte letters are 8000 bytes and still pass. Empty
  // content passes as well.
  if (utf8_length(content) > kMaxContent) return tl::make_unexpected("a message is too long");
  return ChatMessage{std::move(role), std::move(content)};
}

}  // namespace

bool is_mood(std::string_view mood) { return std::find(kMoods.begin(), kMoods.end(), mood) != kMoods.end(); }

bool is_kind(std::string_view kind) { return kind == "movie" || kind == "tv"; }

bool is_link_token(std::string_view s) {
  return s.size() == 32 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Checked<nlohmann::json> json_body(const httplib::Request& req) {
  // The last argument turns parse exceptions off; malformed input comes back as a discarded value
  // instead, which is tested first.
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded()) return tl::make_unexpected("body is not valid JSON");
  if (!body.is_object()) return tl::make_unexpected("body must be a JSON object");
  return body;
}

// Walks the list comma by comma and drops what does not fit without an error.
// "tv:12,movie:3,tv:012,tv:" gives one entry, id 12: the second token has another prefix, the
// third is the same number again and the last has no digits.
std::vector<TitleId> series_ids(const std::string& list) {
  std::vector<TitleId> out;
  std::set<std::int64_t> seen;
  std::size_t start = 0;
  // With `<=`, the end of the list is read as one more empty token after a trailing comma, and
  // substr still gets a position it accepts. An empty list makes one pass and adds nothing.
  while (start <= list.size()) {
    const auto comma = std::min(list.find(',', start), list.size());
    const std::string_view token = std::string_view(list).substr(start, comma - start);
    start = comma + 1;
    if (token.size() < 4 || !token.starts_with("tv:")) continue;
    const std::string digits(token.substr(3));
    // At most nine digits, so std::stoll below cannot overflow.
    if (digits.size() > kMaxIdDigits || !is_digits(digits)) continue;
    const std::int64_t id = std::stoll(digits);
    if (seen.insert(id).second) out.push_back(TitleId{"tv", id});
  }
  return out;
}

Checked<std::string> token_member(const nlohmann::json& body, const char* name) {
  if (!is_string_member(body, name) || !is_link_token(body.at(name).get<std::string>()))
    return tl::make_unexpected(fmt::format("{} must be a link token (32 lowercase hexadecimal characters)", name));
  return body.at(name).get<std::string>();
}

Checked<void> check_link_items(const nlohmann::json& body) {
  if (!body.contains("items") || !body.at("items").is_array()) return tl::make_unexpected("items must be an array");
  for (const auto& item : body.at("items")) {
    if (!item.is_object() || !is_string_member(item, "title") || !is_string_member(item, "path"))
      return tl::make_unexpected("each item needs title and path strings");
    // These may be absent or null; a number, for one, is refused.
    for (const char* name : {"sub", "image", "kind"})
      if (item.contains(name) && !item.at(name).is_string() && !item.at(name).is_null())
        return tl::make_unexpected(fmt::format("item {} must be a string", name));
  }
  if (body.contains("version") && !body.at("version").is_string()) return tl::make_unexpected("version must be a string");
  return {};
}

Checked<Chat> parse_chat(const nlohmann::json& body, bool answered) {
  if (!body.is_object()) return tl::make_unexpected("body must be a JSON object");
  // An absent member becomes null and fails the array test. Either way the conditional makes a
  // temporary (a copy when the member is there), and the const reference keeps it alive to the end
  // of the function.
  const auto& messages = body.contains("messages") ? body.at("messages") : nlohmann::json();
  if (!messages.is_array() || messages.empty() || messages.size() > kMaxMessages)
    return tl::make_unexpected(fmt::format("messages must be an array of 1 to {} messages", kMaxMessages));
  Chat chat;
  for (const auto& m : messages) {
    auto message = chat_message(m);
    if (!message) return tl::make_unexpected(message.error());
    chat.messages.push_back(std::move(*message));
  }
  // back() is defined here because an empty array was refused above.
  if (!answered && chat.messages.back().role != "user")
    return tl::make_unexpected("the last message must be the user's question");
  const auto& context = body.contains("context") ? body.at("context") : nlohmann::json();
  if (!context.is_object() || !is_string_member(context, "title") || !is_string_member(context, "facts"))
    return tl::make_unexpected("context must be {title: string, facts: string}");
  chat.title = context.at("title").get<std::string>();
  chat.facts = context.at("facts").get<std::string>();
  return chat;
}

Checked<void> check_report(const nlohmann::json& body) {
  if (!body.is_object()) return tl::make_unexpected("body must be a JSON object");
  // Once these are known to be strings, the get calls below cannot throw.
  for (const char* name : {"app", "reason", "note", "question", "answer", "version"})
    if (!is_string_member(body, name)) return tl::make_unexpected(fmt::format("{} must be a string", name));
  const auto reason = body.at("reason").get<std::string>();
  // The comparison is case-sensitive. The words in the message are written out, so they must
  // change together with kReasons.
  if (std::find(kReasons.begin(), kReasons.end(), reason) == kReasons.end())
    return tl::make_unexpected("reason must be one of Offensive, Inaccurate, Unsafe, Other");
  if (utf8_length(body.at("note").get<std::string>()) > kMaxNote)
    return tl::make_unexpected(fmt::format("note must be at most {} characters", kMaxNote));
  if (body.at("app").get<std::string>().empty()) return tl::make_unexpected("app must not be empty");
  return {};
}

}  // namespace duskreel_service
