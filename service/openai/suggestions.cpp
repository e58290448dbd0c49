/*
 * Digs the suggestions out of a model's reply in stages: the message text, the JSON object within
 * it, then the two lists, filtered item by item. Text that is missing or does not parse becomes a
 * value that is not an object, and one check for that before the lists are read covers all those
 * cases.
 */
#include "service/openai/suggestions.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace duskreel_service {
namespace {

using nlohmann::json;

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "é" is the two bytes C3 A9
// and counts as one.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string completion_text(const json& completion) {
  const json::json_pointer content_at("/choices/0/message/content");
  if (!completion.is_object() || !completion.contains(content_at)) return {};
  const auto& content = completion.at(content_at);
  return content.is_string() ? content.get<std::string>() : std::string();
}

// The outermost braces: a bare object, one inside a ```json fence, or one after a sentence.
json object_in(std::string_view text) {
  const auto open = text.find('{');
  const auto close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return json();
  // With exceptions off, text that does not parse, such as two objects side by side, yields a
  // discarded value instead of throwing.
  return json::parse(text.substr(open, close - open + 1), nullptr, false);
}

ojson short_texts(const json& object, const char* name) {
  ojson texts = ojson::array();
  const auto it = object.find(name);
  if (it == object.end() || !it->is_array()) return texts;
  for (const auto& item : *it) {
    if (!item.is_string()) continue;
    const auto text = trim(item.get_ref<const std::string&>());
    // Measured after trimming: 80 characters pass, while a text of 81 is dropped, not cut.
    if (text.empty() || char_count(text) > kMaxSuggestionChars) continue;
    if (std::find(texts.begin(), texts.end(), text) != texts.end()) continue;
    texts.push_back(text);
    // Counts kept items only, so skipped ones do not use up a place.
    if (texts.size() == kMaxSuggestions) break;
  }
  return texts;
}

}  // namespace

ojson no_suggestions() { return {{"searches", ojson::array()}, {"replies", ojson::array()}}; }

ojson read_suggestions(const json& completion) {
  const json object = object_in(completion_text(completion));
  if (!object.is_object()) return no_suggestions();
  return {{"searches", short_texts(object, "searches")}, {"replies", short_texts(object, "replies")}};
}

}  // namespace duskreel_service
