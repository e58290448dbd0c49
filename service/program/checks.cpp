/*
 * Asks the upstream services chosen in the configuration one question each and turns the outcome
 * into a sentence for a person. Both entry points hand each_upstream one function per service, and
 * with_upstream builds the client, runs the function and lets the client go. check_upstreams
 * judges the raw JSON, while probe_upstreams goes through the catalogue and web results classes to
 * show what the application gets; the chat question is the same in both. A failed check becomes an
 * entry and does not stop the later ones.
 */
#include "service/program/checks.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "service/program/upstreams.hpp"
#include "service/searxng/searxng_web_results.hpp"
#include "service/tmdb/tmdb_catalogue.hpp"

namespace duskreel_service {
namespace {

using json = nlohmann::json;
constexpr std::chrono::seconds kFresh{0};
constexpr const char* kTmdb = "TMDB";
constexpr const char* kSearxng = "SearXNG";
constexpr const char* kChat = "the chat server";

// The upstream client's words for a 401 or 403.
bool refused_key(const Failure& failure) { return failure.message.find("refused the key") != std::string::npos; }

// One call on one upstream: what `setup` or `probe` asks of it.
using Call = UpstreamCheck (*)(const ServiceConfig& config, Upstream& upstream);

// Options that could not be made become a failed check with their error text, and no request is
// sent. The client lives only until this function returns, so `call` must not keep a reference to
// it.
UpstreamCheck with_upstream(const char* name, tl::expected<UpstreamOptions, std::string> options,
                            const ServiceConfig& config, Call call) {
  if (!options) return {name, false, options.error()};
  const auto upstream = make_upstream(std::move(*options));
  return call(config, *upstream);
}

std::string tmdb_trouble(const ServiceConfig& config, const Failure& failure) {
  // refused_key goes by the client's wording: if that text changes, a refused key is reported with
  // the general sentence below.
  if (refused_key(failure))
    return fmt::format("TMDB refused the key in {}: check that it is a read-access token (v4), not the v3 API key ({})",
                       config.tmdb_token_file, failure.message);
  return fmt::format("TMDB at {}: {}", config.tmdb_url, failure.message);
}

std::string searxng_trouble(const ServiceConfig& config, const Failure& failure) {
  // Read as a format problem rather than a key problem: SearXNG answers 403 when a format is not
  // enabled in its settings.
  if (refused_key(failure))
    return fmt::format("SearXNG at {} refused the JSON format: add json to search.formats in its settings.yml ({})",
                       config.searxng_url, failure.message);
  return fmt::format("SearXNG at {}: {}", config.searxng_url, failure.message);
}

std::string chat_trouble(const ServiceConfig& config, const Failure& failure) {
  // The order of the cases matters: a refusal with no key file set asks for a key here, so the
  // next case can name the key file, knowing there is one.
  if (refused_key(failure) && config.openai_key_file.empty())
    return fmt::format("the chat server at {} wants a key: put it in a file only you can read and set openai.key_file",
                       config.openai_url);
  if (refused_key(failure))
    return fmt::format("the chat server at {} refused the key in {} ({})", config.openai_url, config.openai_key_file,
                       failure.message);
  // A base address that already ends in /v1 can double the prefix, as in /v1/v1/models, and lead
  // to this status.
  if (failure.status == 404)
    return fmt::format("the chat server at {} has no /v1/models: give openai.url without /v1, and check that it "
                       "speaks the OpenAI chat-completions API",
                       config.openai_url);
  return fmt::format("the chat server at {}: {}", config.openai_url, failure.message);
}

UpstreamCheck tmdb_configuration(const ServiceConfig& config, Upstream& tmdb) {
  const auto answer = tmdb.get_json("/3/configuration", kFresh);
  if (!answer) return {kTmdb, false, tmdb_trouble(config, answer.error())};
  const auto pointer = "/images/secure_base_url"_json_pointer;
  // at() throws on a path that does not resolve, so contains() goes first. An answer without the
  // address still passes the check; only the sentence changes.
  const bool named = answer->is_object() && answer->contains(pointer) && answer->at(pointer).is_string();
  const std::string images = named ? answer->at(pointer).get<std::string>() : "an address it did not say";
  return {kTmdb, true, fmt::format("TMDB accepted the key in {} (images from {})", config.tmdb_token_file, images)};
}

UpstreamCheck searxng_search(const ServiceConfig& config, Upstream& searxng) {
  const auto answer = searxng.get_json("/search?q=test&format=json", kFresh);
  if (!answer) return {kSearxng, false, searxng_trouble(config, answer.error())};
  // find() gives end() on a value that is not an object, so it may be called before the type test;
  // `results` is dereferenced only after both tests below.
  const auto results = answer->find("results");
  if (!answer->is_object() || results == answer->end() || !results->is_array())
    return {kSearxng, false, fmt::format("{} answered without results: is it a SearXNG instance?", config.searxng_url)};
  return {kSearxng, true, fmt::format("SearXNG at {} answered a search with {} results", config.searxng_url, results->size())};
}

// An unexpected shape gives fewer ids or none, not an error: for {} chat_models still passes and
// shows the list as "[]".
std::vector<std::string> model_ids(const json& answer) {
  std::vector<std::string> ids;
  const auto data = answer.is_object() ? answer.find("data") : answer.end();
  if (data == answer.end() || !data->is_array()) return ids;
  for (const auto& model : *data)
    if (model.is_object() && model.contains("id") && model["id"].is_string()) ids.push_back(model["id"]);
  return ids;
}

// llama.cpp's server answers with its one model whatever the request names: a model missing from
// the list is worth a word, not a refusal.
UpstreamCheck chat_models(const ServiceConfig& config, Upstream& chat) {
  const auto answer = chat.get_json("/v1/models", kFresh);
  if (!answer) return {kChat, false, chat_trouble(config, answer.error())};
  const auto ids = model_ids(*answer);
  // The whole id must match, case included; a near match falls through to the sentence that lists
  // what the server offers.
  if (std::find(ids.begin(), ids.end(), config.openai_model) != ids.end())
    return {kChat, true, fmt::format("the chat server at {} offers {}", config.openai_url, config.openai_model)};
  return {kChat, true,
          fmt::format("the chat server at {} answered, but lists [{}], not {} (a server with one model may answer "
                      "with it anyway)",
                      config.openai_url, fmt::join(ids, ", "), config.openai_model)};
}

// How many results an answer of the contract holds, and the first as the application gets it.
std::string results_seen(const ojson& answer) {
  const auto results = answer.is_object() ? answer.find("results") : answer.end();
  if (results == answer.end() || !results->is_array()) return "no results list";
  // front() is undefined on an empty array, hence the test. One result {"id":1} reads "1 results;
  // the first as the application gets it: {"id":1}".
  return fmt::format("{} results; the first as the application gets it: {}", results->size(),
                     results->empty() ? std::string("none") : results->front().dump());
}

// The catalogue is a local over the caller's client, so it is gone before with_upstream destroys
// that client.
UpstreamCheck tmdb_trending(const ServiceConfig& config, Upstream& tmdb) {
  TmdbCatalogue catalogue(tmdb, TmdbSettings{.region = config.tmdb_region, .language = config.tmdb_language});
  const auto answer = catalogue.trending();
  if (!answer) return {kTmdb, false, tmdb_trouble(config, answer.error())};
  return {kTmdb, true, fmt::format("TMDB trending: {}", results_seen(*answer))};
}

UpstreamCheck searxng_results(const ServiceConfig& config, Upstream& searxng) {
  SearxngWebResults web(searxng);
  const auto answer = web.search("test");
  if (!answer) return {kSearxng, false, searxng_trouble(config, answer.error())};
  return {kSearxng, true, fmt::format("SearXNG search 'test': {}", results_seen(*answer))};
}

// A part that is not chosen adds no entry, so an empty vector means nothing was asked, not that
// something failed. The calls run one after another, so their waits add up.
std::vector<UpstreamCheck> each_upstream(const ServiceConfig& config, Call tmdb, Call searxng, Call chat) {
  std::vector<UpstreamCheck> checks;
  if (config.catalogue == CatalogueChoice::tmdb) checks.push_back(with_upstream(kTmdb, tmdb_options(config), config, tmdb));
  if (config.web == WebChoice::searxng)
    checks.push_back(with_upstream(kSearxng, searxng_options(config), config, searxng));
  if (config.assistant == AssistantChoice::openai)
    checks.push_back(with_upstream(kChat, chat_options(config), config, chat));
  return checks;
}

}  // namespace

std::vector<UpstreamCheck> check_upstreams(const ServiceConfig& config) {
  return each_upstream(config, tmdb_configuration, searxng_search, chat_models);
}

std::vector<UpstreamCheck> probe_upstreams(const ServiceConfig& config) {
  return each_upstream(config, tmdb_trending, searxng_results, chat_models);
}

}  // namespace duskreel_service
