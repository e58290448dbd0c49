/*
 * Builds the messages array for both kinds of request: one system message made of the subject, the
 * rules and, when allowed, the facts, followed by the chat's turns in their order. The suggestion
 * list is the answer list with one more user turn, so a change to the rules reaches both. The
 * facts are treated as parts joined by "; ", from which the subject picks the kind and the year.
 */
#include "service/openai/prompts.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace duskreel_service {
namespace {

using nlohmann::json;

constexpr std::string_view kRules =
    "Rules:\n"
    "- Answer briefly: a few sentences or a short list.\n"
    "- No spoilers: never reveal twists, deaths or endings unless the user asks for them "
    "explicitly.\n"
    "- Talk only about films, series and watching them; politely decline anything else.\n"
    "- When you are not sure of a fact (dates, cast, seasons, where it streams), say so instead "
    "of guessing.";

// The two key names must match those that the reader of the suggestions looks up. The limits of 4
// and 80 are only words here and are enforced there by constants, so change them together.
constexpr std::string_view kSuggestionAsk =
    "Suggest what I could do next. Answer with one JSON object and nothing else: "
    "{\"searches\": [up to 4 short web searches about this title that would help me], "
    "\"replies\": [up to 4 short follow-up questions I could ask you next]}. "
    "Each item under 80 characters, without spoilers.";

// Splits at each "; ", so "TV show; year 2019" gives "TV show" and "year 2019". The parts are
// views into the given text, which must outlive them.
std::vector<std::string_view> fact_parts(std::string_view facts) {
  std::vector<std::string_view> parts;
  while (!facts.empty()) {
    const auto end = facts.find("; ");
    parts.push_back(facts.substr(0, end));
    facts = end == std::string_view::npos ? std::string_view() : facts.substr(end + 2);
  }
  return parts;
}

bool is_year(std::string_view text) {
  return !text.empty() && text.size() <= 4 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "the series "Title" (2019)": the page's facts begin with the kind and may hold "year 2019";
// nothing else of them is taken here.
std::string subject(const Chat& chat) {
  if (chat.title.empty()) return "a film or series";
  std::string kind;
  std::string year;
  const auto parts = fact_parts(chat.facts);
  for (const auto part : parts) {
    // "year 2019" gives 2019, while "year unknown" is passed over, so free text after "year "
    // cannot slip into the subject. With several valid years the last one wins.
    if (part.starts_with("year ") && is_year(part.substr(5))) year = part.substr(5);
  }
  // Only the first part can name the kind; with another word there, the subject is just the quoted
  // title and the year.
  if (!parts.empty() && parts.front() == "TV show") kind = "the series ";
  if (!parts.empty() && parts.front() == "Movie") kind = "the film ";
  return fmt::format("{}\"{}\"{}", kind, chat.title, year.empty() ? "" : fmt::format(" ({})", year));
}

std::string system_text(const Chat& chat, bool include_facts) {
  std::string text = fmt::format(
      "You are the guide of Duskreel, a film and series app. The user is looking at {} and asks "
      "about it.\n\n{}",
      subject(chat), kRules);
  if (include_facts && !chat.facts.empty()) text += fmt::format("\n\nWhat the app knows of it: {}", chat.facts);
  return text;
}

json message(std::string_view role, std::string_view content) {
  return {{"role", role}, {"content", content}};
}

}  // namespace

json answer_messages(const Chat& chat, bool include_facts) {
  json messages = json::array({message("system", system_text(chat, include_facts))});
  // Any other role (a second system message, tool turns) would let the page rewrite the rules.
  for (const auto& m : chat.messages) {
    if (m.role == "user" || m.role == "assistant") messages.push_back(message(m.role, m.content));
  }
  return messages;
}

json suggestion_messages(const Chat& chat, bool include_facts) {
  json messages = answer_messages(chat, include_facts);
  messages.push_back(message("user", kSuggestionAsk));
  return messages;
}

}  // namespace duskreel_service
