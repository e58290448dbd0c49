#pragma once
// TMDB's answers in the contract's shapes: title cards, the title details record, next-episodes
// results and suggestion rows. Members that are missing, null or of another type read as empty.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/parts/contract.hpp"

namespace duskreel_service::tmdb {

using json = nlohmann::json;

bool is_kind(std::string_view kind);

// Image URLs: base + size + the path TMDB gives ("/abc.jpg"); "" when there is no path.
struct Images {
  std::string base;
  std::string poster(const json& path) const;
  std::string thumb(const json& path) const;
  std::string logo(const json& path) const;
};

// A card from one item of a TMDB list. `kind` is the list's kind, or empty to read the item's
// media_type; people (and anything else that is not a film or a series) give nothing.
std::optional<ojson> card(const json& item, std::string_view kind, const Images& images);
// {"results": [card, …]} from a page of TMDB results; a page without a results array is a failure.
Result<ojson> cards(const json& page, std::string_view kind, const Images& images);
// The title details record from /3/{kind}/{id} with watch/providers appended.
ojson details_record(const json& record, const TitleId& title, const Images& images, std::string_view region);
// One next-episodes result from a series record.
ojson next_episodes_row(const json& record, std::int64_t id);
// The /suggest site rows, at most `limit`, from a page of multi-search results.
Result<ojson> site_rows(const json& page, const Images& images, std::size_t limit);

}  // namespace duskreel_service::tmdb
