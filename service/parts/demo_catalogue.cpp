/*
 * Answers title requests from titles held in memory and lets tests rewrite its series. A request
 * takes the mutex, finds titles through lookup, matching_locked or a scan, and turns them into
 * JSON while the lock is held. titles_ and index_ must stay in step under that lock, while
 * original_ stays as built so that restore and generate_series can start again from it. The mutex
 * is not recursive, so a method that has taken it may call only helpers that do not lock. Episode
 * dates are worked out from day offsets at the moment of each answer.
 */
#include "service/parts/demo_catalogue.hpp"

#include <algorithm>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "service/parts/regions.hpp"
#include "service/parts/text.hpp"

namespace duskreel_service {

namespace {

constexpr std::size_t kSuggestSites = 7;  // more than a search box shows, so its cap is visible
constexpr std::size_t kSimilarMax = 8;
constexpr int kMaxGenerated = 100000;
constexpr int kMaxId = 999999999;

ojson episode_json(const EpisodePlan& e) {
  return {{"name", e.name}, {"air_date", local_date_in(e.in_days)}, {"season", e.season}, {"episode", e.episode}};
}

ojson optional_episode(const std::optional<EpisodePlan>& e) { return e ? episode_json(*e) : ojson(nullptr); }

tl::unexpected<Failure> no_title(const TitleId& title) {
  return failure(404, fmt::format("no title {}/{}", title.kind, title.id));
}

// The result has two layers: an error for a member of the wrong type, and an empty optional for an
// absent one. A member that is present but null counts as the wrong type.
template <class T>
tl::expected<std::optional<T>, std::string> optional_member(const nlohmann::json& obj, const char* name) {
  if (!obj.contains(name)) return std::optional<T>{};
  const auto& v = obj.at(name);
  if constexpr (std::is_same_v<T, int>) {
    if (!v.is_number_integer()) return tl::make_unexpected(fmt::format("{} must be an integer", name));
  } else {
    if (!v.is_string()) return tl::make_unexpected(fmt::format("{} must be a string", name));
  }
  return std::optional<T>{v.get<T>()};
}

bool is_int_or_absent(const nlohmann::json& obj, const char* name) {
  return !obj.contains(name) || obj.at(name).is_number_integer();
}

// Null is a valid value here and gives an empty optional, which patch_series uses to clear the
// episode. Season and episode fall back to 1 when left out.
tl::expected<std::optional<EpisodePlan>, std::string> episode_patch(const nlohmann::json& v, const char* name) {
  if (v.is_null()) return std::optional<EpisodePlan>{};
  const bool ok = v.is_object() && v.contains("name") && v.at("name").is_string() && v.contains("inDays") &&
                  v.at("inDays").is_number_integer() && is_int_or_absent(v, "season") &&
                  is_int_or_absent(v, "episode");
  if (!ok)
    return tl::make_unexpected(
        fmt::format("{} must be null or {{name: string, inDays: integer, season: integer, episode: integer}}", name));
  return std::optional<EpisodePlan>{EpisodePlan{v.at("name").get<std::string>(), v.at("inDays").get<int>(),
                                                v.value("season", 1), v.value("episode", 1)}};
}

}  // namespace

std::string local_date_in(int days) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Noon keeps the day arithmetic clear of daylight-saving edges.
  tm.tm_mday += days;
  // mktime brings an out-of-range day back into the calendar: January 30 plus 3 days is day 33,
  // which becomes February 2. Negative offsets work the same way.
  tm.tm_hour = 12;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  // Minus one makes mktime work out daylight saving for the target date instead of reusing today's
  // setting.
  tm.tm_isdst = -1;
  std::mktime(&tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Members are initialised in the order the class declares them, so titles_ is already filled when
// original_ copies it.
DemoCatalogue::DemoCatalogue(std::string base)
    : base_(std::move(base)), titles_(fixture_titles()), original_(titles_), providers_(fixture_providers()) {
  reindex();
}

// Has to run after titles_ is replaced, since the index stores positions. emplace keeps the first
// entry for a repeated type and id, so a later duplicate could not be looked up.
void DemoCatalogue::reindex() {
  index_.clear();
  for (std::size_t i = 0; i < titles_.size(); ++i) index_.emplace(std::pair{titles_[i].type, titles_[i].id}, i);
}

// The caller holds the mutex, and the pointer is good only until titles_ is replaced. Ids outside
// 0 to the largest int are turned away before the cast could change their value.
const Title* DemoCatalogue::lookup(const std::string& kind, std::int64_t id) const {
  if (id < 0 || id > std::numeric_limits<int>::max()) return nullptr;
  const auto it = index_.find(std::pair{kind, static_cast<int>(id)});
  return it == index_.end() ? nullptr : &titles_[it->second];
}

std::string DemoCatalogue::poster_url(const Title& t) const {
  return t.has_poster ? fmt::format("{}/img/poster/{}-{}.svg", base_, t.type, t.id) : std::string();
}

std::string DemoCatalogue::watch_url(const Title& t) const { return fmt::format("{}/watch/{}-{}", base_, t.type, t.id); }

std::string DemoCatalogue::logo_url(const std::string& slug) const { return fmt::format("{}/img/logo/{}.svg", base_, slug); }

ojson DemoCatalogue::card(const Title& t) const {
  return {{"id", t.id}, {"type", t.type}, {"title", t.title}, {"year", t.year}, {"rating", t.rating}, {"poster", poster_url(t)}};
}

ojson DemoCatalogue::cards(const std::vector<const Title*>& titles) const {
  ojson results = ojson::array();
  for (const auto* t : titles) results.push_back(card(*t));
  return ojson{{"results", results}};
}

Result<ojson> DemoCatalogue::trending() {
  std::lock_guard lock(mutex_);
  std::vector<const Title*> list;
  for (const auto& t : titles_)
    if (t.trend > 0) list.push_back(&t);
  // Rank 1 comes first. std::sort does not keep the order of equal ranks, so ranks should be
  // distinct.
  std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->trend < b->trend; });
  return cards(list);
}

Result<ojson> DemoCatalogue::picks(const std::string& mood, const std::string& kind) {
  std::lock_guard lock(mutex_);
  std::vector<const Title*> list;
  for (const auto& t : titles_)
    if (t.type == kind && std::find(t.moods.begin(), t.moods.end(), mood) != t.moods.end()) list.push_back(&t);
  // Best rated first; the stable sort leaves equal ratings in catalogue order.
  std::stable_sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->rating > b->rating; });
  return cards(list);
}

// The caller holds the mutex for as long as it uses the returned pointers.
std::vector<const Title*> DemoCatalogue::matching_locked(const std::string& query) const {
  const std::string needle = ascii_lower(trim(query));
  std::vector<const Title*> out;
  // An empty needle would be found in every title, so a blank query is answered with nothing
  // instead.
  if (needle.empty()) return out;
  for (const auto& t : titles_)
    if (ascii_lower(t.title).find(needle) != std::string::npos) out.push_back(&t);
  return out;
}

// Returns copies, so the result stays usable after the lock is released.
std::vector<Title> DemoCatalogue::matching(const std::string& query, std::size_t limit) const {
  std::lock_guard lock(mutex_);
  std::vector<Title> out;
  for (const auto* t : matching_locked(query)) {
    if (out.size() == limit) break;
    out.push_back(*t);
  }
  return out;
}

Result<ojson> DemoCatalogue::search(const std::string& query) {
  std::lock_guard lock(mutex_);
  return cards(matching_locked(query));
}

Result<ojson> DemoCatalogue::similar(const TitleId& title) {
  std::lock_guard lock(mutex_);
  const Title* self = lookup(title.kind, title.id);
  if (!self) return no_title(title);
  const auto shared_genres = [self](const Title& t) {
    return std::count_if(t.genres.begin(), t.genres.end(), [&](const std::string& g) {
      return std::find(self->genres.begin(), self->genres.end(), g) != self->genres.end();
    });
  };
  std::vector<std::pair<long, const Title*>> scored;
  for (const auto& t : titles_) {
    if (t.type != self->type || t.id == self->id) continue;
    if (const auto shared = shared_genres(t); shared > 0) scored.emplace_back(shared, &t);
  }
  // More shared genres win, then the higher rating. For movie 101 (Crime, Thriller), movie 122
  // shares both and leads, followed by 113 (rated 7.4) and 112 (6.2) with one each.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second->rating > b.second->rating;
  });
  std::vector<const Title*> list;
  for (std::size_t i = 0; i < scored.size() && i < kSimilarMax; ++i) list.push_back(scored[i].second);
  return cards(list);
}

Result<ojson> DemoCatalogue::details(const TitleId& title) {
  std::lock_guard lock(mutex_);
  const Title* t = lookup(title.kind, title.id);
  if (!t) return no_title(title);
  ojson d = card(*t);
  d["genres"] = t->genres;
  d["runtime"] = t->runtime;
  if (t->type == "tv") d["seasons"] = t->seasons;
  d["overview"] = t->overview;
  d["nextEpisode"] = optional_episode(t->next);
  d["lastEpisode"] = optional_episode(t->last);
  ojson stream = ojson::array();
  for (const auto& slug : t->stream) {
    // A slug without a provider entry is left out of the answer. The rent list needs no such step,
    // as it already holds names.
    if (const auto name = provider_name(slug))
      stream.push_back({{"name", *name}, {"logo", logo_url(slug)}});
  }
  d["providers"] = {{"stream", stream}, {"rent", t->rent}, {"link", t->has_link ? watch_url(*t) : std::string()}};
  if (t->type == "tv") d["status"] = t->status;
  return d;
}

// The last episode carries only its name and date, while the next one also has season and episode
// numbers. An absent episode is written as null.
ojson DemoCatalogue::series_row(const Title& t) const {
  const ojson last =
      t.last ? ojson{{"name", t.last->name}, {"air_date", local_date_in(t.last->in_days)}} : ojson(nullptr);
  return {{"id", t.id},
          {"seasons", t.seasons},
          {"nextEpisode", optional_episode(t.next)},
          {"lastEpisode", last},
          {"status", t.status}};
}

// Everything is at hand: the deadline never cuts the answer short.
Result<ojson> DemoCatalogue::next_episodes(const std::vector<TitleId>& series, std::chrono::steady_clock::time_point) {
  std::lock_guard lock(mutex_);
  ojson results = ojson::array();
  // Unknown ids are skipped, so the results can be fewer than the ids asked for; match them by id,
  // not by position.
  for (const auto& id : series)
    if (const Title* t = lookup(id.kind, id.id)) results.push_back(series_row(*t));
  return ojson{{"results", results}};
}

ojson DemoCatalogue::site_row(const Title& t) const {
  ojson row{{"name", t.title},
            {"detail", fmt::format("{}{}", t.type == "tv" ? "TV" : "Movie", t.year.empty() ? "" : " · " + t.year)}};
  if (t.has_poster) row["thumb"] = poster_url(t);
  row["target"] = fmt::format("/title?type={}&id={}", t.type, t.id);
  // A title that can only be rented is shown as a product: movie 105 gets the detail "Rent on
  // Reelshop", from the first name in its list.
  if (t.stream.empty() && !t.rent.empty()) {
    row["detail"] = fmt::format("Rent on {}", t.rent.front());
    row["kind"] = "product";
  }
  return row;
}

Result<ojson> DemoCatalogue::suggest_sites(const std::string& query) {
  std::lock_guard lock(mutex_);
  const auto found = matching_locked(query);
  ojson site = ojson::array();
  for (std::size_t i = 0; i < found.size() && i < kSuggestSites; ++i) site.push_back(site_row(*found[i]));
  // The comparison row comes on top of the cap, so seven or more matches give eight rows. Its
  // target is the first of the two titles.
  if (found.size() >= 2) {
    site.push_back({{"name", fmt::format("{} vs {}", found[0]->title, found[1]->title)},
                    {"detail", "Compare where they stream"},
                    {"target", fmt::format("/title?type={}&id={}", found[0]->type, found[0]->id)},
                    {"kind", "compare"}});
  }
  return site;
}

ojson DemoCatalogue::about() const {
  const auto words = region_words("US");
  return {{"catalogue", "demo"},
          {"region", "US"},
          {"regionName", words.name},
          {"regionAdjective", words.adjective},
          {"attribution", nullptr}};
}

std::optional<Title> DemoCatalogue::find(const std::string& kind, int id) const {
  std::lock_guard lock(mutex_);
  const Title* t = lookup(kind, id);
  return t ? std::optional<Title>(*t) : std::nullopt;
}

std::optional<std::string> DemoCatalogue::provider_name(const std::string& slug) const {
  auto it = std::find_if(providers_.begin(), providers_.end(), [&](const Provider& p) { return p.slug == slug; });
  return it == providers_.end() ? std::nullopt : std::optional<std::string>(it->name);
}

// The whole patch is checked before the lock is taken and before anything is changed, so a patch
// that fails leaves the series as it was.
tl::expected<ojson, std::string> DemoCatalogue::patch_series(const nlohmann::json& patch) {
  if (!patch.is_object()) return tl::make_unexpected("body must be a JSON object");
  auto id = optional_member<int>(patch, "id");
  if (!id || !*id) return tl::make_unexpected("id (integer) is required");
  auto seasons = optional_member<int>(patch, "seasons");
  auto status = optional_member<std::string>(patch, "status");
  if (!seasons) return tl::make_unexpected(seasons.error());
  if (!status) return tl::make_unexpected(status.error());
  // The outer optional tells whether the patch names the episode at all, the inner one whether it
  // has a value. An absent member keeps the old episode, and null clears it.
  std::optional<std::optional<EpisodePlan>> next, last;
  for (auto [name, slot] : {std::pair{"nextEpisode", &next}, std::pair{"lastEpisode", &last}}) {
    if (!patch.contains(name)) continue;
    auto e = episode_patch(patch.at(name), name);
    if (!e) return tl::make_unexpected(e.error());
    *slot = *e;
  }
  std::lock_guard lock(mutex_);
  const auto found = index_.find(std::pair<std::string, int>{"tv", **id});
  if (found == index_.end()) return tl::make_unexpected(fmt::format("no series with id {}", **id));
  Title& t = titles_[found->second];
  if (*seasons) t.seasons = **seasons;
  if (*status) t.status = **status;
  if (next) t.next = *next;
  if (last) t.last = *last;
  return ojson{{"results", ojson::array({series_row(t)})}};
}

void DemoCatalogue::restore() {
  std::lock_guard lock(mutex_);
  titles_ = original_;
  reindex();
}

tl::expected<ojson, std::string> DemoCatalogue::generate_series(int first_id, int count) {
  // count is checked first, so that the subtraction below cannot overflow and first_id + count
  // stays within kMaxId.
  if (count < 0 || count > kMaxGenerated) return tl::make_unexpected(fmt::format("count must be 0 to {}", kMaxGenerated));
  if (first_id < 1 || first_id > kMaxId - count) return tl::make_unexpected("firstId is out of range");
  for (const auto& t : original_) {
    if (t.type == "tv" && t.id >= first_id && t.id < first_id + count)
      return tl::make_unexpected(fmt::format("id {} belongs to the fixture", t.id));
  }
  // The new titles are built before locking, so other requests do not wait for up to 100000 of
  // them.
  auto generated = generated_series(first_id, count);
  std::lock_guard lock(mutex_);
  // Starting from original_ also undoes earlier patches. With a count of 0 this leaves the plain
  // fixture, and lastId is then one below firstId.
  titles_ = original_;
  titles_.insert(titles_.end(), generated.begin(), generated.end());
  reindex();
  return ojson{{"ok", true}, {"series", count}, {"firstId", first_id}, {"lastId", first_id + count - 1}};
}

}  // namespace duskreel_service
