/*
 * Builds the catalogue, web results, assistant and link store that the configuration asks for, and
 * keeps them in one object with the upstream clients they call. make runs the three choose steps,
 * then prepares the folder and opens the store; the first failure is returned, and whatever was
 * built so far is destroyed with the object. A choice that needs an upstream creates the client
 * first and builds the part on it; the demo and none choices leave that client null. parts()
 * dereferences every part, so it needs an object that make returned.
 */
#include "service/program/parts.hpp"

#include <fmt/format.h>

#include "service/openai/openai_assistant.hpp"
#include "service/parts/demo_assistant.hpp"
#include "service/parts/demo_catalogue.hpp"
#include "service/parts/demo_pages.hpp"
#include "service/program/files.hpp"
#include "service/program/sqlite_links.hpp"
#include "service/program/upstreams.hpp"
#include "service/searxng/no_web_results.hpp"
#include "service/searxng/searxng_web_results.hpp"
#include "service/tmdb/tmdb_catalogue.hpp"

namespace duskreel_service {

tl::expected<std::unique_ptr<ChosenParts>, std::string> ChosenParts::make(const ServiceConfig& config,
                                                                          const std::filesystem::path& store,
                                                                          const std::string& base) {
  std::unique_ptr<ChosenParts> chosen(new ChosenParts());
  // choose_catalogue hands base_ to the demo catalogue, so it has to be set before that call.
  chosen->base_ = base;
  if (auto made = chosen->choose_catalogue(config); !made) return tl::unexpected(made.error());
  if (auto made = chosen->choose_web(config); !made) return tl::unexpected(made.error());
  if (auto made = chosen->choose_assistant(config); !made) return tl::unexpected(made.error());
  // Opening the store creates the database file but not the folder around it, so the folder comes
  // first.
  if (auto folder = make_private_folder(store.parent_path()); !folder) return tl::unexpected(folder.error());
  auto links = SqliteLinks::open(store);
  if (!links) return tl::unexpected(fmt::format("the store: {}", links.error()));
  chosen->links_ = std::move(*links);
  return chosen;
}

Parts ChosenParts::parts() { return Parts{*catalogue_, *web_, *assistant_, *links_, base_, own_routes_}; }

tl::expected<void, std::string> ChosenParts::choose_catalogue(const ServiceConfig& config) {
  if (config.catalogue == CatalogueChoice::demo) {
    auto demo = std::make_unique<DemoCatalogue>(base_);
    // The routes are taken while demo still owns the catalogue under its concrete type; after the
    // move below, demo is null.
    own_routes_ = demo_catalogue_routes(*demo);
    catalogue_ = std::move(demo);
    return {};
  }
  auto options = tmdb_options(config);
  if (!options) return tl::unexpected(options.error());
  tmdb_ = make_upstream(std::move(*options));
  catalogue_ = std::make_unique<TmdbCatalogue>(
      *tmdb_, TmdbSettings{.region = config.tmdb_region, .language = config.tmdb_language});
  return {};
}

tl::expected<void, std::string> ChosenParts::choose_web(const ServiceConfig& config) {
  if (config.web == WebChoice::none) {
    web_ = std::make_unique<NoWebResults>();
    return {};
  }
  auto options = searxng_options(config);
  if (!options) return tl::unexpected(options.error());
  searxng_ = make_upstream(std::move(*options));
  web_ = std::make_unique<SearxngWebResults>(*searxng_);
  return {};
}

// TMDB's terms keep its texts away from AI applications: with its catalogue the assistant gets
// the title, the year and the conversation only.
tl::expected<void, std::string> ChosenParts::choose_assistant(const ServiceConfig& config) {
  if (config.assistant == AssistantChoice::demo) {
    assistant_ = std::make_unique<DemoAssistant>();
    return {};
  }
  auto options = chat_options(config);
  if (!options) return tl::unexpected(options.error());
  chat_ = make_upstream(std::move(*options));
  assistant_ = std::make_unique<OpenAiAssistant>(
      *chat_, OpenAiSettings{.model = config.openai_model, .include_facts = config.catalogue == CatalogueChoice::demo});
  return {};
}

}  // namespace duskreel_service
