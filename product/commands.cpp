#include <fmt/format.h>

#include "core/db.hpp"
#include "core/http.hpp"
#include "core/lib.hpp"
#include "product/lib.hpp"
#include "product/store.hpp"

namespace duskreel_lib {

using ferrow_core::Answer;
using ferrow_core::Call;
using ferrow_core::CommandKind;
using nlohmann::json;

namespace {

constexpr std::chrono::seconds next_episodes_max_age{3600};
constexpr std::chrono::seconds title_max_age{21600};

Answer watchlist_list(const Call& call) {
  FERROW_TRY(core, call.core());
  auto out = nlohmann::ordered_json::array();
  for (const auto& item : store::list(*core->db)) out.push_back(to_json(item));
  return out;
}

Answer watchlist_add(const Call& call) {
  FERROW_TRY(value, call.arg<json>("item"));
  auto item = watch_item_from_json(value);
  if (!item) return tl::unexpected(call.invalid_args("item", item.error()));
  FERROW_TRY(core, call.core());
  store::add(*core->db, *item);
  if (item->type == "tv") {
    const auto path = fmt::format("/api/next-episodes?ids=tv:{}", item->tmdb_id);
    // A failed fetch leaves the facts for the episode check to fill in.
    if (auto fetched = core->http->fetch_cached(*core->db, &call.app(), path, next_episodes_max_age)) {
      const auto results = fetched->data.find("results");
      if (results != fetched->data.end() && results->is_array() && !results->empty())
        store::update_next(*core->db, item->tmdb_id, "tv", read_episode_facts(results->front()));
    }
  }
  call.app().emit("watchlist-changed");
  return nullptr;
}

Answer watchlist_remove(const Call& call) {
  FERROW_TRY(tmdb_id, call.arg<std::int64_t>("tmdbId"));
  FERROW_TRY(kind, call.arg<std::string>("kind"));
  FERROW_TRY(core, call.core());
  store::remove(*core->db, tmdb_id, kind);
  call.app().emit("watchlist-changed");
  return nullptr;
}

Answer title_details(const Call& call) {
  FERROW_TRY(kind, call.arg<std::string>("kind"));
  FERROW_TRY(id, call.arg<std::int64_t>("id"));
  FERROW_TRY(core, call.core());
  const auto path = fmt::format("/api/title/{}/{}", kind, id);
  FERROW_TRY(fetched, core->http->fetch_cached(*core->db, &call.app(), path, title_max_age));
  json document = std::move(fetched.data);
  // Only an object can carry the flag; anything else is not a title the page could show.
  if (document.is_null()) document = json::object();
  if (!document.is_object())
    return tl::unexpected(fmt::format("the title document for {}/{} is not an object", kind, id));
  document["inWatchlist"] = store::contains(*core->db, id, kind);
  return nlohmann::ordered_json(document);
}

}  // namespace

ferrow_core::CommandTable command_table() {
  auto table = ferrow_core::core_commands();
  ferrow_core::CommandTable product;
  product.add("watchlist_add", CommandKind::async, watchlist_add)
      .add("watchlist_remove", CommandKind::sync, watchlist_remove)
      .add("watchlist_list", CommandKind::sync, watchlist_list)
      .add("title_details", CommandKind::async, title_details);
  return table.merge(std::move(product));
}

}  // namespace duskreel_lib
