/*
 * Turns parsed TMDB JSON into the service's own records without trusting its shape. The small
 * readers at the top answer a default for a member that is absent or of another type, and the
 * builders below are made of them, so a damaged item yields blanks, not an exception. Lists go
 * through one gate that demands a results array, then item by item through the card builder, which
 * drops what has no usable kind or id. Suggestion rows are made from those cards. Nothing here
 * fetches or keeps state.
 */
#include "service/tmdb/records.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace duskreel_service::tmdb {

namespace {

constexpr std::string_view kPosterSize = "w342";
constexpr std::string_view kThumbSize = "w92";
constexpr std::string_view kLogoSize = "w92";

// Looks a member up and answers a shared null when it is absent. find on a value that is not an
// object also ends at end(), so calls can be chained through missing levels. The reference points
// into obj, so obj must outlive it.
const json& member(const json& obj, const std::string& name) {
  static const json kAbsent;
  const auto found = obj.find(name);
  return found == obj.end() ? kAbsent : *found;
}

std::string text(const json& obj, const std::string& name) {
  const json& value = member(obj, name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// A number written with a fraction, such as 7.0, is not an integer to the JSON library and reads
// as 0 here; number() takes both.
std::int64_t integer(const json& obj, const std::string& name) {
  const json& value = member(obj, name);
  return value.is_number_integer() ? value.get<std::int64_t>() : 0;
}

double number(const json& obj, const std::string& name) {
  const json& value = member(obj, name);
  return value.is_number() ? value.get<double>() : 0.0;
}

// Nothing is put between the three parts: the base must end with a slash and the path begin with
// one, as in base + "w342" + "/abc.jpg".
std::string image(const std::string& base, std::string_view size, const json& path) {
  if (!path.is_string() || path.get_ref<const std::string&>().empty()) return {};
  return fmt::format("{}{}{}", base, size, path.get_ref<const std::string&>());
}

// Films carry "title" and series "name", so trying one and then the other serves mixed lists
// without asking for the kind.
std::string display_title(const json& item) {
  std::string title = text(item, "title");
  return title.empty() ? text(item, "name") : title;
}

std::string year(const json& item) {
  std::string date = text(item, "release_date");
  if (date.empty()) date = text(item, "first_air_date");
  // "1999-03-31" gives "1999"; an empty date stays empty, since substr from 0 is valid on an empty
  // string.
  return date.substr(0, 4);
}

// One decimal, rounded half away from zero: 7.256 becomes 72.56, then 73, then 7.3. Without votes
// the average says nothing, so it reads as 0.
double rating(const json& item) {
  if (integer(item, "vote_count") <= 0) return 0;
  return std::round(number(item, "vote_average") * 10) / 10;
}

int runtime(const json& record, std::string_view kind) {
  if (kind == "movie") return static_cast<int>(integer(record, "runtime"));
  const json& times = member(record, "episode_run_time");
  // Series give a list of lengths and the first one stands for the series: [45, 60] reads as 45,
  // an empty list as 0.
  return times.is_array() && !times.empty() && times.front().is_number_integer() ? times.front().get<int>() : 0;
}

ojson genre_names(const json& record) {
  ojson names = ojson::array();
  // Ranging over the null that stands for an absent member runs zero times, so a record without
  // genres gives an empty array.
  for (const auto& genre : member(record, "genres")) {
    if (auto name = text(genre, "name"); !name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// Null says that there is no such episode, which callers can tell from an episode whose name is
// blank. The season and episode numbers are added on request.
ojson episode(const json& value, bool numbered) {
  if (!value.is_object()) return nullptr;
  ojson out{{"name", text(value, "name")}, {"air_date", text(value, "air_date")}};
  if (numbered) {
    out["season"] = integer(value, "season_number");
    out["episode"] = integer(value, "episode_number");
  }
  return out;
}

// A region's offers of one kind ("flatrate", "rent"), in TMDB's display order.
std::vector<const json*> offers(const json& where, const std::string& type) {
  // The list holds pointers into the record, so sorting moves no JSON and the record must outlive
  // the list.
  std::vector<const json*> list;
  for (const auto& offer : member(where, type))
    if (offer.is_object()) list.push_back(&offer);
  const auto priority = [](const json* offer) {
    const json& p = member(*offer, "display_priority");
    // An offer without a priority takes the largest value and sorts last; the stable sort keeps
    // TMDB's order among equals.
    return p.is_number_integer() ? p.get<std::int64_t>() : std::numeric_limits<std::int64_t>::max();
  };
  std::stable_sort(list.begin(), list.end(), [&](auto* a, auto* b) { return priority(a) < priority(b); });
  return list;
}

ojson providers(const json& record, std::string_view region, const Images& images) {
  // A region without offers falls through to the shared null, which ends as two empty arrays and
  // an empty link.
  const json& where = member(member(member(record, "watch/providers"), "results"), std::string(region));
  ojson stream = ojson::array();
  for (const json* offer : offers(where, "flatrate"))
    stream.push_back({{"name", text(*offer, "provider_name")}, {"logo", images.logo(member(*offer, "logo_path"))}});
  ojson rent = ojson::array();
  for (const json* offer : offers(where, "rent")) rent.push_back(text(*offer, "provider_name"));
  return {{"stream", std::move(stream)}, {"rent", std::move(rent)}, {"link", text(where, "link")}};
}

std::optional<ojson> site_row(const json& item, const Images& images) {
  const auto c = card(item, "", images);
  // The empty kind makes card() read each item's media_type, so a person found by the search gives
  // no row.
  if (!c) return std::nullopt;
  // Both references point into the card held by c, which therefore has to stay unchanged until the
  // row is built.
  const auto& type = c->at("type").get_ref<const std::string&>();
  const auto& when = c->at("year").get_ref<const std::string&>();
  // The separator comes with the year: "Movie · 1999", but plain "Movie" when the year is unknown.
  ojson row{{"name", c->at("title")},
            {"detail", fmt::format("{}{}", type == "tv" ? "TV" : "Movie", when.empty() ? "" : " · " + when)}};
  if (auto thumb = images.thumb(member(item, "poster_path")); !thumb.empty()) row["thumb"] = std::move(thumb);
  row["target"] = fmt::format("/title?type={}&id={}", type, c->at("id").get<std::int64_t>());
  return row;
}

// The pointer leads into page and is valid as long as page is. A page that is not an object fails
// here too, because the lookup gives null.
Result<const json*> results_of(const json& page) {
  const json& results = member(page, "results");
  if (!results.is_array()) return failure(502, "TMDB answered without a list of results");
  return &results;
}

ojson card_of(std::int64_t id, std::string_view kind, const json& item, const Images& images) {
  return {{"id", id},
          {"type", kind},
          {"title", display_title(item)},
          {"year", year(item)},
          {"rating", rating(item)},
          {"poster", images.poster(member(item, "poster_path"))}};
}

}  // namespace

bool is_kind(std::string_view kind) { return kind == "movie" || kind == "tv"; }

std::string Images::poster(const json& path) const { return image(base, kPosterSize, path); }
std::string Images::thumb(const json& path) const { return image(base, kThumbSize, path); }
std::string Images::logo(const json& path) const { return image(base, kLogoSize, path); }

std::optional<ojson> card(const json& item, std::string_view kind, const Images& images) {
  const std::string type = kind.empty() ? text(item, "media_type") : std::string(kind);
  // An id that is missing or not an integer reads as 0, so the one test below refuses absent and
  // invalid ids alike.
  const std::int64_t id = integer(item, "id");
  if (!is_kind(type) || id <= 0) return std::nullopt;
  return card_of(id, type, item, images);
}

Result<ojson> cards(const json& page, std::string_view kind, const Images& images) {
  const auto results = results_of(page);
  if (!results) return tl::unexpected(results.error());
  ojson out = ojson::array();
  // The first star opens the Result, the second follows the pointer to the array inside page.
  for (const auto& item : **results)
    if (auto c = card(item, kind, images)) out.push_back(std::move(*c));
  return ojson{{"results", std::move(out)}};
}

ojson details_record(const json& record, const TitleId& title, const Images& images, std::string_view region) {
  const bool series = title.kind == "tv";
  // Id and kind come from the request and not from the record, so the answer names the title that
  // was asked for.
  ojson out = card_of(title.id, title.kind, record, images);
  out["genres"] = genre_names(record);
  out["runtime"] = runtime(record, title.kind);
  if (series) out["seasons"] = integer(record, "number_of_seasons");
  out["overview"] = text(record, "overview");
  out["nextEpisode"] = episode(member(record, "next_episode_to_air"), false);
  out["lastEpisode"] = episode(member(record, "last_episode_to_air"), false);
  out["providers"] = providers(record, region, images);
  if (series) out["status"] = text(record, "status");
  return out;
}

ojson next_episodes_row(const json& record, std::int64_t id) {
  return {{"id", id},
          {"seasons", integer(record, "number_of_seasons")},
          {"nextEpisode", episode(member(record, "next_episode_to_air"), true)},
          {"lastEpisode", episode(member(record, "last_episode_to_air"), false)},
          {"status", text(record, "status")}};
}

Result<ojson> site_rows(const json& page, const Images& images, std::size_t limit) {
  const auto results = results_of(page);
  if (!results) return tl::unexpected(results.error());
  ojson rows = ojson::array();
  for (const auto& item : **results) {
    // Tested before adding, so skipped items do not count towards the limit, and a limit of 0
    // gives an empty list.
    if (rows.size() == limit) break;
    if (auto row = site_row(item, images)) rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace duskreel_service::tmdb
