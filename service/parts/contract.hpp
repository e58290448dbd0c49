#pragma once
// The parts of the catalogue service behind the contract's routes. Each part has a demo form (the
// stand-in's invented catalogue, canned answers) and a real one (TMDB, SearXNG, a chat-completions
// server); the routes see only these interfaces.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace duskreel_service {

using ojson = nlohmann::ordered_json;

// What an upstream failure becomes: an error status with {"error": message}, never an empty
// success (the application keeps every success over its last good copy). 404 for a title the
// catalogue does not know, 400 for a request the contract does not allow, 502/503/504 for an
// upstream that refused, is over its budget, or did not answer.
struct Failure {
  int status = 502;
  std::string message;
};
template <typename T>
using Result = tl::expected<T, Failure>;

inline tl::unexpected<Failure> failure(int status, std::string message) {
  return tl::unexpected(Failure{status, std::move(message)});
}

struct TitleId {
  std::string kind;  // "movie" or "tv"
  std::int64_t id = 0;
};

class Catalogue {
 public:
  virtual ~Catalogue() = default;
  // {"results": [title card, …]}; the card and record members are the contract's.
  virtual Result<ojson> trending() = 0;
  virtual Result<ojson> picks(const std::string& mood, const std::string& kind) = 0;
  virtual Result<ojson> search(const std::string& query) = 0;
  virtual Result<ojson> similar(const TitleId& title) = 0;
  // The title details record.
  virtual Result<ojson> details(const TitleId& title) = 0;
  // {"results": [next-episodes result, …]} in the order asked; series that did not arrive by the
  // deadline (or are unknown) are left out, and a later request may find them.
  virtual Result<ojson> next_episodes(const std::vector<TitleId>& series,
                                      std::chrono::steady_clock::time_point deadline) = 0;
  // The `site` rows of /suggest: [{name, detail, thumb, target}, …].
  virtual Result<ojson> suggest_sites(const std::string& query) = 0;
  // The catalogue's part of GET /api/about: {"catalogue": "demo" | "tmdb", "region": "US",
  // "regionName": "the US", "regionAdjective": "US", "attribution": null or the line that credits
  // the where-to-watch data}. The application keeps its followed titles apart by the catalogue's
  // name: two catalogues' ids are both plain numbers.
  virtual ojson about() const = 0;
};

class WebResults {
 public:
  virtual ~WebResults() = default;
  // The web search answer: {sponsored: [], results: [...], related: [...]}.
  virtual Result<ojson> search(const std::string& query) = 0;
  // Web query suggestions for the search box.
  virtual Result<std::vector<std::string>> suggest(const std::string& query) = 0;
  // The name the pages give where the web results come from ("Bing", "SearXNG"); none when there
  // are no web results. GET /api/about answers it as "webSource".
  virtual std::optional<std::string> source() const = 0;
};

struct ChatMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
};

struct Chat {
  std::vector<ChatMessage> messages;
  std::string title;  // the title the user asks about
  std::string facts;  // what the page knows of it (the demo catalogue's own words)
};

class Assistant {
 public:
  virtual ~Assistant() = default;
  // Streams the answer's text, piece by piece, to on_delta (which answers false to stop). A
  // failure before the first piece is the answer; after it the stream simply ends.
  virtual Result<void> answer(const Chat& chat, const std::function<bool(const std::string& delta)>& on_delta) = 0;
  // {"searches": [...], "replies": [...]}, at most 4 each; empty lists on any failure.
  virtual ojson suggestions(const Chat& chat) = 0;
};

// The links between the application and the browser extension, keyed by bearer token.
enum class LinkOutcome {
  ok,
  dead,     // unlinked: the token answers 410 for ever
  refused,  // a merge that needs both tokens live
  unknown,
  failed,   // the store could not be read or written: 503
};

class Links {
 public:
  virtual ~Links() = default;
  // Stores the application's saved items (an unknown token starts a link) and fills the link
  // sync answer {browser, items, recent}.
  virtual LinkOutcome sync(const std::string& token, const nlohmann::json& items, ojson& answer) = 0;
  // Folds the link of `added` into the link of `token`; `added` keeps working.
  virtual LinkOutcome merge(const std::string& token, const std::string& added) = 0;
  virtual LinkOutcome unlink(const std::string& token) = 0;
  // The extension has opened the link page with this token.
  virtual LinkOutcome connect_browser(const std::string& token) = 0;
  // The extension has opened one of the saved titles.
  virtual LinkOutcome add_recent(const std::string& token, ojson item) = 0;
};

}  // namespace duskreel_service
