/*
 * Asks a SearXNG instance for results and suggestions and reshapes its JSON for the page. Both
 * calls trim and percent-encode the query, fetch through the shared Upstream with a maximum age,
 * and check the answer's shape before reading it. Single unusable entries are dropped; an answer
 * of the wrong shape as a whole becomes a 502. The Upstream is held by reference and must outlive
 * the object.
 */
#include "service/searxng/searxng_web_results.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "service/searxng/text.hpp"

namespace duskreel_service {
namespace {

using nlohmann::json;
using searxng::trim;

// As long as the page keeps web results; suggestions change as slowly.
constexpr std::chrono::seconds kSearchMaxAge = std::chrono::hours(1);
constexpr std::chrono::seconds kSuggestMaxAge = std::chrono::hours(1);

// A missing member, one that is not a string and a blank one all come back as "", so callers test
// for empty only.
std::string text_member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? std::string(trim(it->get_ref<const std::string&>())) : std::string();
}

// Only web addresses: the page hands a result's link to the user's browser as it is.
bool is_web_address(std::string_view url) {
  return (url.starts_with("https://") || url.starts_with("http://")) && !searxng::url_host(url).empty();
}

std::string source_of(std::string_view link, const json& result) {
  auto host = searxng::url_host(link);
  if (host.starts_with("www.")) host.remove_prefix(4);
  return host.empty() ? text_member(result, "engine") : std::string(host);
}

std::optional<ojson> web_result(const json& result) {
  if (!result.is_object()) return std::nullopt;
  const auto title = text_member(result, "title");
  const auto link = text_member(result, "url");
  if (title.empty() || !is_web_address(link)) return std::nullopt;
  ojson card = {{"title", title},
                {"snippet", text_member(result, "content")},
                {"link", link},
                {"source", source_of(link, result)}};
  // A thumbnail that is not a web address is left out without losing the result.
  if (const auto thumbnail = text_member(result, "thumbnail"); is_web_address(thumbnail)) card["thumbnail"] = thumbnail;
  return card;
}

// Non-empty distinct texts, each read through `read`.
template <typename Read>
std::vector<std::string> texts(const json& list, Read read) {
  std::vector<std::string> out;
  for (const auto& item : list) {
    if (!item.is_string()) continue;
    // The text from `read` may be a temporary, so the trimmed view is copied within the same
    // expression.
    auto text = std::string(trim(read(item.get_ref<const std::string&>())));
    // A linear search keeps the order of first appearance.
    if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string> related(const json& answer) {
  const auto it = answer.find("suggestions");
  if (it == answer.end() || !it->is_array()) return {};
  return texts(*it, [](const std::string& s) { return s; });
}

// A list of texts, or OpenSearch's [query, [texts…]].
const json* suggestion_list(const json& answer) {
  if (!answer.is_array()) return nullptr;
  // ["cat", ["cats", "cat food"]] yields the inner list, while ["cats", "cat food"] has a string
  // in second place and is taken whole. The pointer leads into `answer`, which must stay alive
  // while it is used.
  if (answer.size() == 2 && answer[0].is_string() && answer[1].is_array()) return &answer[1];
  return &answer;
}

}  // namespace

SearxngWebResults::SearxngWebResults(Upstream& instance) : instance_(instance) {}

Result<ojson> SearxngWebResults::search(const std::string& query) {
  const auto q = trim(query);
  if (q.empty()) return failure(400, "a web search needs a query");
  const auto answer =
      instance_.get_json(fmt::format("/search?q={}&format=json", searxng::percent_encode(q)), kSearchMaxAge);
  if (!answer) return tl::unexpected(answer.error());
  // Checked first because at() throws on a missing member.
  if (!answer->is_object() || !answer->contains("results") || !answer->at("results").is_array())
    return failure(502, "SearXNG answered without results");
  ojson results = ojson::array();
  for (const auto& result : answer->at("results")) {
    if (auto card = web_result(result)) results.push_back(std::move(*card));
  }
  return ojson{{"sponsored", ojson::array()}, {"results", std::move(results)}, {"related", related(*answer)}};
}

Result<std::vector<std::string>> SearxngWebResults::suggest(const std::string& query) {
  const auto q = trim(query);
  // An empty search box is normal while typing, so this is an empty success where search gives a
  // 400.
  if (q.empty()) return std::vector<std::string>{};
  const auto answer =
      instance_.get_json(fmt::format("/autocompleter?q={}", searxng::percent_encode(q)), kSuggestMaxAge);
  if (!answer) return tl::unexpected(answer.error());
  const json* list = suggestion_list(*answer);
  if (list == nullptr) return failure(502, "SearXNG's autocompleter answered without suggestions");
  // The autocompleter escapes its texts for HTML; the page shows them as plain text.
  return texts(*list, [](const std::string& s) { return searxng::unescape_html(s); });
}

}  // namespace duskreel_service
