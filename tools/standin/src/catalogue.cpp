/*
 * Answers catalogue queries as JSON from an in-memory list of titles that tests can patch, extend
 * and restore. titles_ and index_ change together under mutex_, while original_ keeps the starting
 * list for restore and generate_series. Public queries take the lock, find titles through lookup,
 * matching or a scan, and shape rows with card or site_row. The private helpers expect the lock to
 * be held already, and the mutex is not recursive, so a method holding it must not call another
 * that locks.
 */
#include "catalogue.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "text.hpp"

namespace standin {

namespace {

constexpr std::array<std::string_view, 6> kMoods{"laugh", "thrill", "feelgood", "epic", "family", "drama"};
constexpr std::size_t kSuggestSites = 7;  // more than a search box shows, so its cap is visible
constexpr std::size_t kSimilarMax = 8;

// The date is worked out on each call, so the same plan gives a later date once the local day
// changes.
ojson episode_json(const EpisodePlan &e) {
    return {{"name", e.name}, {"air_date", local_date_in(e.in_days)}, {"season", e.season}, {"episode", e.episode}};
}

ojson optional_episode(const std::optional<EpisodePlan> &e) {
    return e ? episode_json(*e) : ojson(nullptr);
}

// Separates three cases: an absent member is a success holding an empty optional, a member of the
// right type is a success holding its value, and a wrong type is an error. An explicit null counts
// as a wrong type.
template <class T>
tl::expected<std::optional<T>, std::string> optional_member(const nlohmann::json &obj, const char *name) {
    if (!obj.contains(name)) return std::optional<T>{};
    const auto &v = obj.at(name);
    if constexpr (std::is_same_v<T, int>) {
        if (!v.is_number_integer()) return tl::make_unexpected(fmt::format("{} must be an integer", name));
    } else {
        if (!v.is_string()) return tl::make_unexpected(fmt::format("{} must be a string", name));
    }
    return std::optional<T>{v.get<T>()};
}

bool is_int_or_absent(const nlohmann::json &obj, const char *name) {
    return !obj.contains(name) || obj.at(name).is_number_integer();
}

// A null is a success with an empty optional, which patch_series stores to clear the episode.
// Season and episode may be left out and then become 1, but a wrong type for either rejects the
// whole value.
tl::expected<std::optional<EpisodePlan>, std::string> episode_patch(const nlohmann::json &v, const char *name) {
    if (v.is_null()) return std::optional<EpisodePlan>{};
    const bool ok = v.is_object() && v.contains("name") && v.at("name").is_string() && v.contains("inDays") &&
                    v.at("inDays").is_number_integer() && is_int_or_absent(v, "season") &&
                    is_int_or_absent(v, "episode");
    if (!ok)
        return tl::make_unexpected(fmt::format(
            "{} must be null or {{name: string, inDays: integer, season: integer, episode: integer}}", name));
    return std::optional<EpisodePlan>{
        EpisodePlan{v.at("name").get<std::string>(), v.at("inDays").get<int>(), v.value("season", 1), v.value("episode", 1)}};
}

}  // namespace

std::string local_date_in(int days) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // Noon keeps the day arithmetic clear of daylight-saving edges.
    tm.tm_mday += days;
    tm.tm_hour = 12;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    // Lets mktime decide whether daylight saving applies on the target day, instead of reusing
    // today's flag.
    tm.tm_isdst = -1;
    // Called for its side effect of normalising the fields: January 30 plus 3 days is day 33,
    // which becomes February 2. Without it strftime would see an out-of-range day.
    std::mktime(&tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

bool is_mood(std::string_view mood) {
    return std::find(kMoods.begin(), kMoods.end(), mood) != kMoods.end();
}

bool is_kind(std::string_view kind) { return kind == "movie" || kind == "tv"; }

// titles is copied into titles_ and then moved into original_. Members are initialised in the
// order the class declares them, so titles_ must stay declared before original_, or it would copy
// a moved-from vector.
Catalogue::Catalogue(std::string base, std::vector<Title> titles, std::vector<Provider> providers)
    : base_(std::move(base)), titles_(titles), original_(std::move(titles)), providers_(std::move(providers)) {
    reindex();
}

// Must run after any change to the order or size of titles_, since the index holds positions. The
// key includes the type, so a movie and a series may share an id. If a key occurs twice, emplace
// keeps the first position.
void Catalogue::reindex() {
    index_.clear();
    for (std::size_t i = 0; i < titles_.size(); ++i) index_.emplace(std::pair{titles_[i].type, titles_[i].id}, i);
}

void Catalogue::restore() {
    std::lock_guard lock(mutex_);
    titles_ = original_;
    reindex();
}

// Starts again from original_, so earlier patches and generated series are both dropped, and a
// count of 0 leaves just the fixture. For example, firstId 100001 with count 3 adds ids 100001 to
// 100003.
tl::expected<ojson, std::string> Catalogue::generate_series(int first_id, int count) {
    constexpr int kMaxGenerated = 100000;
    if (count < 0 || count > kMaxGenerated)
        return tl::make_unexpected(fmt::format("count must be 0 to {}", kMaxGenerated));
    // count is already known to be within range, so neither this subtraction nor the sums below
    // can overflow. The limit also keeps ids to nine digits, the longest that next_episodes
    // accepts.
    if (first_id < 1 || first_id > 999999999 - count) return tl::make_unexpected("firstId is out of range");
    for (const auto &t : original_) {
        if (t.type == "tv" && t.id >= first_id && t.id < first_id + count)
            return tl::make_unexpected(fmt::format("id {} belongs to the fixture", t.id));
    }
    // Built before locking, so queries do not wait while the series are made. original_ is const
    // and can be read above without the lock.
    auto generated = generated_series(first_id, count);
    std::lock_guard lock(mutex_);
    titles_ = original_;
    titles_.insert(titles_.end(), generated.begin(), generated.end());
    reindex();
    return ojson{{"ok", true}, {"series", count}, {"firstId", first_id}, {"lastId", first_id + count - 1}};
}

// Returns an empty string for a title without a poster; site_row and websearch test has_poster
// first and omit the member instead.
std::string Catalogue::poster_url(const Title &t) const {
    return t.has_poster ? fmt::format("{}/img/poster/{}-{}.svg", base_, t.type, t.id) : std::string();
}

ojson Catalogue::card(const Title &t) const {
    return {{"id", t.id}, {"type", t.type}, {"title", t.title},
            {"year", t.year}, {"rating", t.rating}, {"poster", poster_url(t)}};
}

// The caller must hold mutex_ and drop the pointer before releasing it, because restore and
// generate_series replace the contents of titles_.
const Title *Catalogue::lookup(const std::string &kind, int id) const {
    const auto it = index_.find(std::pair{kind, id});
    return it == index_.end() ? nullptr : &titles_[it->second];
}

// Returns a copy, which stays valid after the lock is released.
std::optional<Title> Catalogue::find(const std::string &kind, int id) const {
    std::lock_guard lock(mutex_);
    const Title *t = lookup(kind, id);
    return t ? std::optional<Title>(*t) : std::nullopt;
}

// Needs no lock, as providers_ is not modified after construction.
std::optional<std::string> Catalogue::provider_name(const std::string &slug) const {
    auto it = std::find_if(providers_.begin(), providers_.end(), [&](const Provider &p) { return p.slug == slug; });
    return it == providers_.end() ? std::nullopt : std::optional<std::string>(it->name);
}

// A lower trend value ranks first, and 0 keeps a title out of the list.
ojson Catalogue::trending() const {
    std::lock_guard lock(mutex_);
    std::vector<const Title *> list;
    for (const auto &t : titles_)
        if (t.trend > 0) list.push_back(&t);
    std::sort(list.begin(), list.end(), [](auto *a, auto *b) { return a->trend < b->trend; });
    ojson results = ojson::array();
    for (const auto *t : list) results.push_back(card(*t));
    return {{"results", results}};
}

tl::expected<ojson, std::string> Catalogue::picks(const std::string &mood, const std::string &kind) const {
    if (!is_mood(mood)) return tl::make_unexpected(fmt::format("unknown mood \"{}\"", mood));
    if (!is_kind(kind)) return tl::make_unexpected(fmt::format("unknown type \"{}\"", kind));
    std::lock_guard lock(mutex_);
    std::vector<const Title *> list;
    for (const auto &t : titles_)
        if (t.type == kind && std::find(t.moods.begin(), t.moods.end(), mood) != t.moods.end()) list.push_back(&t);
    // Highest rating first; the stable sort leaves equal ratings in catalogue order.
    std::stable_sort(list.begin(), list.end(), [](auto *a, auto *b) { return a->rating > b->rating; });
    ojson results = ojson::array();
    for (const auto *t : list) results.push_back(card(*t));
    return ojson{{"results", results}};
}

// The caller must hold mutex_, and the pointers are good only as long as it does. Hits come in
// catalogue order, not by closeness of match.
std::vector<const Title *> Catalogue::matching(const std::string &query) const {
    const std::string needle = ascii_lower(trim(query));
    std::vector<const Title *> out;
    // An empty needle is found in every string, so without this a blank query would return the
    // whole catalogue.
    if (needle.empty()) return out;
    for (const auto &t : titles_)
        if (ascii_lower(t.title).find(needle) != std::string::npos) out.push_back(&t);
    return out;
}

ojson Catalogue::search(const std::string &query) const {
    std::lock_guard lock(mutex_);
    ojson results = ojson::array();
    for (const auto *t : matching(query)) results.push_back(card(*t));
    return {{"results", results}};
}

// Ranks titles of the same kind by the number of genres shared with this one, then by rating. For
// a title with Drama and Crime, one that has both scores 2 and comes before a better rated one
// that has only Crime. An unknown id gives nullopt, while a known title with no relatives gives an
// empty list.
std::optional<ojson> Catalogue::similar(const std::string &kind, int id) const {
    std::lock_guard lock(mutex_);
    const Title *self = lookup(kind, id);
    if (!self) return std::nullopt;
    std::vector<std::pair<int, const Title *>> scored;
    for (const auto &t : titles_) {
        if (t.type != kind || t.id == id) continue;
        const auto shared = std::count_if(t.genres.begin(), t.genres.end(), [&](const std::string &g) {
            return std::find(self->genres.begin(), self->genres.end(), g) != self->genres.end();
        });
        if (shared > 0) scored.emplace_back(static_cast<int>(shared), &t);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second->rating > b.second->rating;
    });
    ojson results = ojson::array();
    for (std::size_t i = 0; i < scored.size() && i < kSimilarMax; ++i) results.push_back(card(*scored[i].second));
    return ojson{{"results", results}};
}

// Extends the card with the full record. ojson keeps insertion order, so the order of these
// assignments is the order of the output; seasons and status appear for series only.
std::optional<ojson> Catalogue::details(const std::string &kind, int id) const {
    std::lock_guard lock(mutex_);
    const Title *t = lookup(kind, id);
    if (!t) return std::nullopt;
    ojson d = card(*t);
    d["genres"] = t->genres;
    d["runtime"] = t->runtime;
    if (t->type == "tv") d["seasons"] = t->seasons;
    d["overview"] = t->overview;
    d["nextEpisode"] = optional_episode(t->next);
    d["lastEpisode"] = optional_episode(t->last);
    ojson stream = ojson::array();
    for (const auto &slug : t->stream) {
        auto it = std::find_if(providers_.begin(), providers_.end(), [&](const Provider &p) { return p.slug == slug; });
        // A slug with no matching provider is left out of the list. Rent entries are already names
        // and need no lookup.
        if (it != providers_.end())
            stream.push_back({{"name", it->name}, {"logo", fmt::format("{}/img/logo/{}.svg", base_, slug)}});
    }
    const std::string link = t->has_link ? fmt::format("{}/watch/{}-{}", base_, t->type, t->id) : std::string();
    d["providers"] = {{"stream", stream}, {"rent", t->rent}, {"link", link}};
    if (t->type == "tv") d["status"] = t->status;
    return d;
}

// Reads a comma-separated list of tv:ID tokens and skips what it cannot use instead of failing.
// With series 12 in the catalogue, "tv:12,movie:5,tv:x,tv:12" gives a single row. Rows follow the
// order of the request.
ojson Catalogue::next_episodes(const std::string &id_list) const {
    std::lock_guard lock(mutex_);
    ojson results = ojson::array();
    std::set<int> seen;
    std::size_t start = 0;
    while (start <= id_list.size()) {
        const auto comma = std::min(id_list.find(',', start), id_list.size());
        const std::string token = id_list.substr(start, comma - start);
        start = comma + 1;
        // At least four characters means at least one follows the prefix, so stoi never gets an
        // empty string.
        if (token.size() < 4 || token.rfind("tv:", 0) != 0) continue;
        const std::string digits = token.substr(3);
        // Nine digits at most reach 999999999, which fits a 32-bit int; a longer number could make
        // stoi throw.
        if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const int id = std::stoi(digits);
        const Title *t = lookup("tv", id);
        // Duplicates are compared as numbers, so "tv:7" and "tv:07" count as one series.
        if (!t || !seen.insert(id).second) continue;
        // Carries only name and date, unlike the lastEpisode in details, which also has season and
        // episode.
        ojson last = t->last ? ojson{{"name", t->last->name}, {"air_date", local_date_in(t->last->in_days)}}
                             : ojson(nullptr);
        results.push_back({{"id", t->id},
                           {"seasons", t->seasons},
                           {"nextEpisode", optional_episode(t->next)},
                           {"lastEpisode", last},
                           {"status", t->status}});
    }
    return {{"results", results}};
}

ojson Catalogue::site_row(const Title &t) const {
    ojson row{{"name", t.title},
              {"detail", fmt::format("{}{}", t.type == "tv" ? "TV" : "Movie", t.year.empty() ? "" : " · " + t.year)}};
    if (t.has_poster) row["thumb"] = poster_url(t);
    row["target"] = fmt::format("/title?type={}&id={}", t.type, t.id);
    // A title that can be rented but not streamed becomes a product row, with the rental offer
    // replacing the type and year. The test on rent also makes front() valid.
    if (t.stream.empty() && !t.rent.empty()) {
        row["detail"] = fmt::format("Rent on {}", t.rent.front());
        row["kind"] = "product";
    }
    return row;
}

// Returns up to seven title rows, then one comparison row if at least two titles matched, so site
// can hold eight. A blank query keeps the same members but with empty lists and a null brand.
ojson Catalogue::suggest(const std::string &query) const {
    std::lock_guard lock(mutex_);
    const std::string q = trim(query);
    ojson site = ojson::array();
    ojson web = ojson::array();
    if (q.empty()) return {{"site", site}, {"brand", nullptr}, {"query", q}, {"web", web}};
    const auto found = matching(q);
    for (std::size_t i = 0; i < found.size() && site.size() < kSuggestSites; ++i) site.push_back(site_row(*found[i]));
    // Pairs the first two matches in catalogue order; the row's target opens the first of them.
    if (found.size() >= 2) {
        site.push_back({{"name", fmt::format("{} vs {}", found[0]->title, found[1]->title)},
                        {"detail", "Compare where they stream"},
                        {"target", fmt::format("/title?type={}&id={}", found[0]->type, found[0]->id)},
                        {"kind", "compare"}});
    }
    for (const char *tail : {"", " trailer", " cast", " where to watch", " review", " ending explained", " soundtrack"})
        web.push_back(q + tail);
    return {{"site", site},
            {"brand", {{"name", "Duskreel"}, {"annotation", "Search titles in Duskreel"}}},
            {"query", q},
            {"web", web}};
}

ojson Catalogue::websearch(const std::string &query) const {
    std::lock_guard lock(mutex_);
    const std::string q = trim(query);
    ojson sponsored = ojson::array();
    ojson results = ojson::array();
    ojson related = ojson::array();
    if (q.empty()) return {{"sponsored", sponsored}, {"results", results}, {"related", related}};
    // The encoded form goes into links only; titles and snippets show the trimmed query as typed.
    const std::string enc = uri_component(q);
    sponsored.push_back({{"title", fmt::format("Watch {} tonight, first month free", q)},
                         {"snippet", "Thousands of films and series. Cancel any time."},
                         {"link", "https://www.example.com/offer?q=" + enc},
                         {"source", "Example Offers"}});
    const auto found = matching(q);
    // At most two catalogue titles lead the results. The three fixed rows after them appear even
    // when nothing matched, and their members differ: the encyclopedia row has no source, and only
    // the review row has a thumbnail.
    for (std::size_t i = 0; i < found.size() && i < 2; ++i) {
        const Title &t = *found[i];
        ojson r{{"title", fmt::format("{} - where to watch", t.title)},
                {"snippet", t.overview},
                {"link", fmt::format("{}/watch/{}-{}", base_, t.type, t.id)},
                {"source", "Duskreel"}};
        if (t.has_poster) r["thumbnail"] = poster_url(t);
        results.push_back(r);
    }
    results.push_back({{"title", fmt::format("{} - encyclopedia entry", q)},
                       {"snippet", fmt::format("Everything about {}: cast, production and reception.", q)},
                       {"link", "https://www.example.org/wiki/" + enc}});
    results.push_back({{"title", fmt::format("{} review", q)},
                       {"snippet", "Our critics weigh in, without spoilers."},
                       {"link", "https://reviews.example.net/search?q=" + enc},
                       {"source", "Example Reviews"},
                       {"thumbnail", base_ + "/img/logo/reviews.svg"}});
    results.push_back({{"title", fmt::format("Where to stream {}", q)},
                       {"snippet", "Prices and services compared."},
                       {"link", "https://www.example.com/streaming/" + enc},
                       {"source", ""}});
    for (const char *tail : {" cast", " ending explained", " soundtrack"}) related.push_back(q + tail);
    related.push_back("shows like " + q);
    return {{"sponsored", sponsored}, {"results", results}, {"related", related}};
}

// Validates the whole patch before taking the lock, so a rejected one changes nothing. Absent
// members leave their fields alone, and original_ is untouched, which is what lets restore undo
// the change.
tl::expected<ojson, std::string> Catalogue::patch_series(const nlohmann::json &patch) {
    if (!patch.is_object()) return tl::make_unexpected("body must be a JSON object");
    auto id = optional_member<int>(patch, "id");
    if (!id || !*id) return tl::make_unexpected("id (integer) is required");
    auto seasons = optional_member<int>(patch, "seasons");
    auto status = optional_member<std::string>(patch, "status");
    if (!seasons) return tl::make_unexpected(seasons.error());
    if (!status) return tl::make_unexpected(status.error());
    // The outer optional says whether the member was sent, the inner one whether it held an
    // episode or null. Merging them would make "leave as is" and "clear" the same.
    std::optional<std::optional<EpisodePlan>> next, last;
    for (auto [name, slot] : {std::pair{"nextEpisode", &next}, std::pair{"lastEpisode", &last}}) {
        if (!patch.contains(name)) continue;
        auto e = episode_patch(patch.at(name), name);
        if (!e) return tl::make_unexpected(e.error());
        *slot = *e;
    }
    {
        // This block ends the lock before next_episodes below takes it again; holding it across
        // that call would deadlock.
        std::lock_guard lock(mutex_);
        const auto found = index_.find(std::pair<std::string, int>{"tv", **id});
        Title *t = found == index_.end() ? nullptr : &titles_[found->second];
        if (!t) return tl::make_unexpected(fmt::format("no series with id {}", **id));
        // Type and id are never patched, so the index stays correct without a reindex.
        if (*seasons) t->seasons = **seasons;
        if (*status) t->status = **status;
        if (next) t->next = *next;
        if (last) t->last = *last;
    }
    return next_episodes(fmt::format("tv:{}", **id));
}

}  // namespace standin
