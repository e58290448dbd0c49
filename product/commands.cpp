#include <fmt/format.h>

#include "core/app/app.hpp"
#include "core/bridge/core_commands.hpp"
#include "core/data/db.hpp"
#include "core/net/http.hpp"
#include "product/lib.hpp"
#include "product/store.hpp"

// A watchlist item as the page sends it; the decoder's messages name what is wrong with it.
template <>
tl::expected<duskreel_lib::WatchItem, std::string> ferrow_core::decode(const nlohmann::json& value) {
  return duskreel_lib::watch_item_from_json(value);
}

template <>
std::string_view ferrow_core::type_name<duskreel_lib::WatchItem>() {
  return "WatchItem";
}

namespace duskreel_lib {

using ferrow_core::Answer;
using ferrow_core::arg;
using ferrow_core::Call;
using ferrow_core::CommandKind;
using ferrow_core::Core;
using nlohmann::json;

namespace {

constexpr std::chrono::seconds next_episodes_max_age{3600};
constexpr std::chrono::seconds title_max_age{21600};

Answer watchlist_list(const Call&, Core& core) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& item : store::list(*core.db)) out.push_back(to_json(item));
  return out;
}

Answer watchlist_count(const Call&, Core& core) { return store::count(*core.db); }

Answer watchlist_add(const Call& call, Core& core, WatchItem item) {
  store::add(*core.db, item);
  if (item.type == "tv") {
    const auto path = fmt::format("/api/next-episodes?ids=tv:{}", item.tmdb_id);
    // A failed fetch leaves the facts for the episode check to fill in.
    if (auto fetched = core.http->fetch_cached(*core.db, path, next_episodes_max_age)) {
      const auto results = fetched->data.find("results");
      if (results != fetched->data.end() && results->is_array() && !results->empty())
        store::update_next(*core.db, item.tmdb_id, "tv", read_episode_facts(results->front()));
    }
  }
  call.app().emit("watchlist-changed");
  return nullptr;
}

Answer watchlist_remove(const Call& call, Core& core, std::int64_t tmdb_id, std::string kind) {
  store::remove(*core.db, tmdb_id, kind);
  call.app().emit("watchlist-changed");
  return nullptr;
}

Answer title_details(const Call&, Core& core, std::string kind, std::int64_t id) {
  const auto path = fmt::format("/api/title/{}/{}", kind, id);
  FERROW_TRY(fetched, core.http->fetch_cached(*core.db, path, title_max_age));
  json document = std::move(fetched.data);
  // Only an object can carry the flag; anything else is not a title the page could show.
  if (document.is_null()) document = json::object();
  if (!document.is_object())
    return tl::unexpected(fmt::format("the title document for {}/{} is not an object", kind, id));
  document["inWatchlist"] = store::contains(*core.db, id, kind);
  return nlohmann::ordered_json(document);
}

}  // namespace

ferrow_core::CommandTable command_table() {
  auto table = ferrow_core::core_commands();
  table.add("watchlist_add", CommandKind::async, watchlist_add, arg<WatchItem>("item"))
      .add("watchlist_remove", CommandKind::sync, watchlist_remove, arg<std::int64_t>("tmdbId"), arg<std::string>("kind"))
      .add("watchlist_list", CommandKind::async, watchlist_list)
      .add("watchlist_count", CommandKind::async, watchlist_count)
      .add("title_details", CommandKind::async, title_details, arg<std::string>("kind"), arg<std::int64_t>("id"));
  return table;
}

}  // namespace duskreel_lib
