/*
 * Answers the catalogue's questions by building a TMDB path, fetching its JSON through the
 * upstream client with an accepted age, and handing the page to the record builders. Input is
 * checked before a path is made, and failures travel back as values. Single titles are fetched
 * directly, while the episode check spreads many series over a pool of workers and takes what has
 * arrived by a deadline. Details and the episode check build the same path for a series, and so do
 * search and suggestions for the same words.
 */
#include "service/tmdb/tmdb_catalogue.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "service/parts/regions.hpp"
#include "service/tmdb/moods.hpp"
#include "service/tmdb/query.hpp"

namespace duskreel_service {

namespace {

using namespace std::chrono_literals;
using tmdb::Params;
using tmdb::with_query;

// These ages go with each request and say how old an answer may be. The same series record is
// accepted at up to 24 hours for details but 6 for the episode check, where a newly announced
// episode matters.
constexpr std::chrono::seconds kListAge = 6h;
constexpr std::chrono::seconds kDetailsAge = 24h;
constexpr std::chrono::seconds kSeriesAge = 6h;
// Keep this below the HTTP client's count of kept connections, or parallel fetches close
// connections that the next ones could have used.
constexpr std::size_t kSeriesWorkers = 8;
constexpr std::size_t kSuggestRows = 6;
// Discover's popular titles with too few votes are mostly noise.
constexpr int kVoteFloor = 100;

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // The length is last - first + 1: for "  up " first is 2 and last is 3, so two characters are
  // taken.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Runs before a path is built, since kind and id become parts of it. An unknown kind is the
// caller's mistake, 400; an id of 0 or less names no title, 404.
Result<void> check(const TitleId& title) {
  if (!tmdb::is_kind(title.kind)) return failure(400, fmt::format("unknown type \"{}\"", title.kind));
  if (title.id <= 0) return failure(404, fmt::format("no {} with id {}", title.kind, title.id));
  return {};
}

// A 404 for one title means TMDB does not know it; every other failure passes through.
Failure about_title(const TitleId& title, Failure failed) {
  if (failed.status == 404) failed.message = fmt::format("TMDB has no {} with id {}", title.kind, title.id);
  return failed;
}

// Films, invalid ids and repeats are dropped and the order of first appearance is kept. Without
// repeats, the number of ids can be compared with the number of answers, which are keyed by id.
std::vector<std::int64_t> series_ids(const std::vector<TitleId>& titles) {
  std::vector<std::int64_t> ids;
  for (const auto& title : titles)
    if (title.kind == "tv" && title.id > 0 && std::find(ids.begin(), ids.end(), title.id) == ids.end())
      ids.push_back(title.id);
  return ids;
}

}  // namespace

// The images take their base from settings_, as the parameter has been moved from by then; this
// relies on settings_ being declared first. The pool gets one function that fetches and one that
// looks for a kept answer. Both must use the same path and age, or the second would look for
// something else than the first fetched.
TmdbCatalogue::TmdbCatalogue(Upstream& api, TmdbSettings settings)
    : api_(api),
      settings_(std::move(settings)),
      images_{settings_.image_base},
      series_([this](std::int64_t id) { return api_.get_json(record_path({"tv", id}), kSeriesAge); },
              kSeriesWorkers, [this](std::int64_t id) { return api_.kept(record_path({"tv", id}), kSeriesAge); }) {}

std::string TmdbCatalogue::title_path(const TitleId& title, std::string_view tail) const {
  return with_query(fmt::format("/3/{}/{}{}", title.kind, title.id, tail), {{"language", settings_.language}});
}

// Details and the episode check read the same record, so a series is fetched once for both.
std::string TmdbCatalogue::record_path(const TitleId& title) const {
  return with_query(fmt::format("/3/{}/{}", title.kind, title.id),
                    {{"append_to_response", "watch/providers"}, {"language", settings_.language}});
}

// Shared by the lists that are not about one title, so a 404 passes unchanged here, whereas
// fetch_title() rewords it. An empty kind leaves the kind to each item's media_type.
Result<ojson> TmdbCatalogue::list(const std::string& path, std::string_view kind) {
  auto page = api_.get_json(path, kListAge);
  if (!page) return tl::unexpected(page.error());
  return tmdb::cards(*page, kind, images_);
}

Result<nlohmann::json> TmdbCatalogue::fetch_title(const TitleId& title, const std::string& path,
                                                std::chrono::seconds max_age) {
  auto answer = api_.get_json(path, max_age);
  if (!answer) return tl::unexpected(about_title(title, answer.error()));
  return answer;
}

// Search and suggestions both come here with trimmed text, so " dune" and "dune" ask for the same
// path.
Result<nlohmann::json> TmdbCatalogue::search_page(const std::string& query) {
  return api_.get_json(
      with_query("/3/search/multi", {{"query", query}, {"include_adult", "false"}, {"language", settings_.language}}),
      kListAge);
}

Result<ojson> TmdbCatalogue::trending() {
  return list(with_query("/3/trending/all/week", {{"language", settings_.language}}), "");
}

Result<ojson> TmdbCatalogue::picks(const std::string& mood, const std::string& kind) {
  // The kind is tested first, so that an empty result from mood_genres() can only mean an unknown
  // mood and the message names the right one.
  if (!tmdb::is_kind(kind)) return failure(400, fmt::format("unknown type \"{}\"", kind));
  const auto genres = tmdb::mood_genres(mood, kind);
  if (!genres) return failure(400, fmt::format("unknown mood \"{}\"", mood));
  // The order of these pairs is part of the path, so changing it changes the key under which
  // answers are kept.
  const Params params{{"include_adult", "false"},
                      {"language", settings_.language},
                      {"sort_by", "popularity.desc"},
                      {"vote_count.gte", std::to_string(kVoteFloor)},
                      {"watch_region", settings_.region},
                      {"with_genres", std::string(*genres)},
                      {"with_watch_monetization_types", "flatrate"}};
  return list(with_query("/3/discover/" + kind, params), kind);
}

Result<ojson> TmdbCatalogue::search(const std::string& query) {
  const std::string q = trimmed(query);
  // Blank text is answered with an empty list at once, without a request to TMDB.
  if (q.empty()) return ojson{{"results", ojson::array()}};
  auto page = search_page(q);
  if (!page) return tl::unexpected(page.error());
  return tmdb::cards(*page, "", images_);
}

Result<ojson> TmdbCatalogue::similar(const TitleId& title) {
  if (auto ok = check(title); !ok) return tl::unexpected(ok.error());
  // A failure is returned as it is; the second request is made only after a valid page that left
  // no cards.
  auto found = related(title, "/recommendations");
  // Recommendations come from what people watched; a title few watched has none, but may have
  // similar titles by genre and keywords.
  if (found && found->at("results").empty()) return related(title, "/similar");
  return found;
}

Result<ojson> TmdbCatalogue::related(const TitleId& title, std::string_view tail) {
  auto page = fetch_title(title, title_path(title, tail), kListAge);
  if (!page) return tl::unexpected(page.error());
  return tmdb::cards(*page, title.kind, images_);
}

Result<ojson> TmdbCatalogue::details(const TitleId& title) {
  if (auto ok = check(title); !ok) return tl::unexpected(ok.error());
  auto record = fetch_title(title, record_path(title), kDetailsAge);
  if (!record) return tl::unexpected(record.error());
  // The record builder would read a list or a string as blanks and return an empty-looking title,
  // so another shape is refused here.
  if (!record->is_object()) return failure(502, "TMDB answered without a title record");
  return tmdb::details_record(*record, title, images_, settings_.region);
}

// Rows follow the order of the request, not of arrival. One row is enough for success; failures
// count only when there is none. With three series asked, one answered 404 and two late, the
// result is 504; with three times 404 it is an empty list.
Result<ojson> TmdbCatalogue::next_episodes(const std::vector<TitleId>& series,
                                           std::chrono::steady_clock::time_point deadline) {
  const auto ids = series_ids(series);
  const auto arrived = series_.gather(ids, deadline);
  ojson rows = ojson::array();
  std::optional<Failure> refused;
  // Four cases: a late series is skipped, an object gives a row, a 404 or another shape is left
  // out, and any other failure is remembered, the last one replacing those before.
  for (const auto id : ids) {
    const auto found = arrived.find(id);
    if (found == arrived.end()) continue;
    if (found->second && found->second->is_object())
      rows.push_back(tmdb::next_episodes_row(*found->second, id));
    else if (!found->second && found->second.error().status != 404)
      refused = found->second.error();
  }
  if (arrived.size() < ids.size())
    spdlog::info("next episodes: {} of {} series by the deadline, the rest still coming", arrived.size(), ids.size());
  // Unknown series are simply left out; an answer with none of the others is no answer.
  if (rows.empty() && refused) return tl::unexpected(*refused);
  // Comes after the test for a refusal, so a real failure from TMDB is reported rather than the
  // timeout.
  if (rows.empty() && arrived.size() < ids.size()) return failure(504, "TMDB did not answer in time");
  return ojson{{"results", std::move(rows)}};
}

Result<ojson> TmdbCatalogue::suggest_sites(const std::string& query) {
  const std::string q = trimmed(query);
  // A bare array, unlike search(), which wraps its list in "results"; site_rows() has the same
  // shape.
  if (q.empty()) return ojson::array();
  auto page = search_page(q);
  if (!page) return tl::unexpected(page.error());
  return tmdb::site_rows(*page, images_, kSuggestRows);
}

// TMDB's where-to-watch data comes from JustWatch, whose terms ask for one small line of credit
// wherever it is shown (TMDB's own notice is on the application's Settings, under Credits).
ojson TmdbCatalogue::about() const {
  const auto words = region_words(settings_.region);
  return {{"catalogue", "tmdb"},
          {"region", settings_.region},
          {"regionName", words.name},
          {"regionAdjective", words.adjective},
          {"attribution", "Streaming availability data provided by JustWatch."}};
}

}  // namespace duskreel_service
