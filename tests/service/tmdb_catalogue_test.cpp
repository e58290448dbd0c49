// The TMDB catalogue against an in-process fake of its upstream client: small invented fixtures
// in TMDB's shapes, the requests it sends, the contract's shapes it answers, and the episode
// check's deadline.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "service/tmdb/tmdb_catalogue.hpp"

namespace duskreel_service {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Runs TmdbCatalogue against FakeTmdb, which records each request, answers it from a table and can
// keep it waiting. A test fills the table, calls the catalogue, then compares the JSON with
// expected cards or rows and the recorded paths with expected ones. The next-episode tests also
// involve the catalogue's worker threads, so the fake guards its state with one mutex and tests
// wait for a state with eventually. Declare the fake before the catalogue, which uses it until
// destroyed, and release held paths before the catalogue goes, or its destruction waits for them.
struct Request {
  std::string path;
  std::chrono::seconds max_age;
};

// Answers canned JSON by whole path (query included), keeps successful answers like the real
// client's cache, and can hold a path until released.
class FakeTmdb final : public Upstream {
 public:
  // Replaces an earlier answer for the path, but a path already fetched with success keeps its
  // cached answer.
  void answer(const std::string& path, json body) { set(path, std::move(body)); }
  void fail(const std::string& path, Failure failed) { set(path, tl::unexpected(std::move(failed))); }
  // For every path without an answer of its own (404 until set).
  void otherwise(Result<json> result) {
    std::lock_guard lock(mutex_);
    otherwise_ = std::move(result);
  }
  // Affects just requests that miss the cache; a path that is already cached is still answered at
  // once.
  void hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.insert(path);
  }
  void release_all() {
    {
      std::lock_guard lock(mutex_);
      held_.clear();
    }
    // All waiters are woken because each one waits for its own path.
    released_.notify_all();
  }

  // Returns a copy, since worker threads may still be adding requests while the test reads.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Requests of this path that reached "TMDB" rather than the cache.
  int fetches(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = fetches_.find(path);
    return found == fetches_.end() ? 0 : found->second;
  }
  int total_fetches() const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [path, count] : fetches_) total += count;
    return total;
  }
  // Fetches waiting at this moment, cache hits not counted. most_at_once gives the highest value
  // reached so far.
  int at_once() const {
    std::lock_guard lock(mutex_);
    return at_once_;
  }
  int most_at_once() const {
    std::lock_guard lock(mutex_);
    return most_at_once_;
  }

  // The request is recorded before the cache is asked, so requests() includes cache hits while
  // fetches() does not. The deadline is ignored: it is the catalogue's own waiting that the tests
  // measure.
  Result<json> get_json(const std::string& path, std::chrono::seconds max_age, Deadline) override {
    std::unique_lock lock(mutex_);
    requests_.push_back({path, max_age});
    if (const auto hit = cache_.find(path); hit != cache_.end()) return hit->second;
    // Counted before the wait, which gives up the mutex, so several threads can be inside together
    // and be seen by at_once().
    most_at_once_ = std::max(most_at_once_, ++at_once_);
    // Bounded, so that a catalogue that never lets go fails the test instead of hanging it.
    released_.wait_for(lock, 10s, [&] { return !held_.contains(path); });
    --at_once_;
    ++fetches_[path];
    const auto canned = answers_.find(path);
    // Looked up after the wait, so an answer set while the path was held is the one returned.
    Result<json> result = canned == answers_.end() ? otherwise_ : canned->second;
    // Only successes are cached; a path that failed is fetched again on the next request.
    if (result) cache_.emplace(path, *result);
    return result;
  }
  // Asks the cache alone: it neither waits for a held path nor counts as a fetch, but it does
  // appear in requests(). The age is recorded and not applied, as entries here do not expire.
  std::optional<json> kept(const std::string& path, std::chrono::seconds max_age) override {
    std::lock_guard lock(mutex_);
    requests_.push_back({path, max_age});
    const auto hit = cache_.find(path);
    return hit == cache_.end() ? std::nullopt : std::optional<json>(hit->second);
  }
  Result<json> post_json(const std::string&, const json&) override { return failure(501, "not in this fake"); }
  Result<void> post_stream(const std::string&, const json&, const std::function<bool(std::string_view)>&) override {
    return failure(501, "not in this fake");
  }

 private:
  void set(const std::string& path, Result<json> result) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(path, std::move(result));
  }

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, Result<json>> answers_;
  // An unprepared path fails like an unknown title, so a request the test did not foresee shows up
  // as a 404.
  Result<json> otherwise_ = tl::unexpected(Failure{404, "The resource you requested could not be found."});
  std::map<std::string, json> cache_;
  std::set<std::string> held_;
  std::vector<Request> requests_;
  std::map<std::string, int> fetches_;
  int at_once_ = 0;
  int most_at_once_ = 0;
};

// Waits for something a worker thread will do, looking every 5 ms for up to 5 s. It returns as
// soon as the condition holds, so the limit costs time only in a failing test.
bool eventually(const std::function<bool()>& condition) {
  const auto until = Clock::now() + 5s;
  while (!condition()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Member order is not part of the contract.
json plain(const ojson& value) { return json::parse(value.dump()); }

// record_path("tv", 9202) gives "/3/tv/9202?append_to_response=watch%2Fproviders&language=en-US".
// The fake compares whole strings, so the order of the parameters and the encoded slash must match
// what the catalogue sends.
std::string record_path(const std::string& kind, std::int64_t id, const std::string& language = "en-US") {
  return fmt::format("/3/{}/{}?append_to_response=watch%2Fproviders&language={}", kind, id, language);
}

// ---- fixtures: invented titles in TMDB's documented shapes ----

const json kMixedPage = json::parse(R"({
  "page": 1, "total_pages": 1, "total_results": 4,
  "results": [
    {"adult": false, "id": 9101, "media_type": "movie", "title": "The Paper Lantern",
     "original_title": "The Paper Lantern", "release_date": "2019-03-08", "vote_average": 7.46,
     "vote_count": 120, "poster_path": "/lantern.jpg", "genre_ids": [18], "popularity": 41.2},
    {"adult": false, "id": 9202, "media_type": "tv", "name": "Harbour Lights", "original_name": "Harbour Lights",
     "first_air_date": "2021-10-01", "vote_average": 8.0, "vote_count": 0, "poster_path": null},
    {"adult": false, "id": 9303, "media_type": "person", "name": "Ada Quill", "known_for_department": "Acting",
     "profile_path": "/ada.jpg", "popularity": 3.1},
    {"adult": false, "id": 9404, "media_type": "movie", "title": "Untitled Kite Project", "release_date": "",
     "vote_average": 0, "vote_count": 0, "poster_path": "/kite.jpg"}
  ]})");

// What kMixedPage must become: the person 9303 is gone, 7.46 is rounded to 7.5, and an average of
// 8.0 from 0 votes counts as no rating. A null poster and an empty release date turn into empty
// strings.
const json kMixedCards = json::parse(R"([
  {"id": 9101, "type": "movie", "title": "The Paper Lantern", "year": "2019", "rating": 7.5,
   "poster": "https://image.tmdb.org/t/p/w342/lantern.jpg"},
  {"id": 9202, "type": "tv", "title": "Harbour Lights", "year": "2021", "rating": 0, "poster": ""},
  {"id": 9404, "type": "movie", "title": "Untitled Kite Project", "year": "", "rating": 0,
   "poster": "https://image.tmdb.org/t/p/w342/kite.jpg"}
])");

// Unlike the mixed page, this entry has no media_type, so the "tv" on its card has to come from
// the request.
const json kSeriesPage = json::parse(R"({"page": 1, "results": [
  {"id": 7001, "name": "Quiet Orchard", "first_air_date": "2018-05-02", "vote_average": 6.94, "vote_count": 310,
   "poster_path": "/orchard.jpg", "genre_ids": [35]}]})");
const json kSeriesCards = json::parse(R"([{"id": 7001, "type": "tv", "title": "Quiet Orchard", "year": "2018",
  "rating": 6.9, "poster": "https://image.tmdb.org/t/p/w342/orchard.jpg"}])");

const json kFilmPage = json::parse(R"({"page": 1, "results": [
  {"id": 9505, "media_type": "movie", "title": "Lantern Keepers", "release_date": "2022-11-20",
   "vote_average": 6.25, "vote_count": 44, "poster_path": "/keepers.jpg"}]})");
// 6.25 must become 6.3: a half is rounded up, not to the even digit.
const json kFilmCards = json::parse(R"([{"id": 9505, "type": "movie", "title": "Lantern Keepers", "year": "2022",
  "rating": 6.3, "poster": "https://image.tmdb.org/t/p/w342/keepers.jpg"}])");

// A successful answer with nothing in it, as opposed to one that has no `results` at all, which is
// a failure.
const json kEmptyPage = json::parse(R"({"page": 1, "results": [], "total_pages": 0, "total_results": 0})");

// Glowbox comes first here but has display priority 7 against 2 for Reelhouse, so the details show
// that streaming offers are sorted with the lowest number first.
const json kFilmRecord = json::parse(R"({
  "id": 9101, "title": "The Paper Lantern", "release_date": "2019-03-08", "runtime": 104,
  "vote_average": 7.46, "vote_count": 120, "poster_path": "/lantern.jpg", "status": "Released",
  "overview": "An apprentice lamp-maker lights the wrong window.",
  "genres": [{"id": 18, "name": "Drama"}, {"id": 10749, "name": "Romance"}],
  "watch/providers": {"results": {
    "US": {"link": "https://www.themoviedb.org/movie/9101/watch?locale=US",
           "flatrate": [{"logo_path": "/glow.png", "provider_id": 801, "provider_name": "Glowbox", "display_priority": 7},
                        {"logo_path": "/reel.png", "provider_id": 802, "provider_name": "Reelhouse", "display_priority": 2}],
           "rent": [{"logo_path": "/corner.png", "provider_id": 803, "provider_name": "Corner Video", "display_priority": 4}],
           "buy": [{"logo_path": "/corner.png", "provider_id": 803, "provider_name": "Corner Video", "display_priority": 4}]}}}
})");

// A running series: next episode set, a region with rent and buy but no flatrate.
const json kRunningSeries = json::parse(R"({
  "id": 9202, "name": "Harbour Lights", "first_air_date": "2021-10-01", "vote_average": 8.04, "vote_count": 52,
  "poster_path": "/harbour.jpg", "episode_run_time": [42, 30], "number_of_seasons": 3, "status": "Returning Series",
  "overview": "A lighthouse keeper's logbook.", "genres": [{"id": 18, "name": "Drama"}],
  "next_episode_to_air": {"id": 50301, "name": "Fog Bank", "air_date": "2031-04-02", "episode_number": 5,
                          "season_number": 3, "show_id": 9202, "runtime": 42},
  "last_episode_to_air": {"id": 50300, "name": "Low Water", "air_date": "2031-03-26", "episode_number": 4,
                          "season_number": 3, "show_id": 9202},
  "watch/providers": {"results": {
    "US": {"link": "https://www.themoviedb.org/tv/9202/watch?locale=US",
           "buy": [{"logo_path": "/corner.png", "provider_id": 803, "provider_name": "Corner Video", "display_priority": 4}]}}}
})");

// An ended series: no next episode, no episode run time, offers only outside the US.
const json kEndedSeries = json::parse(R"({
  "id": 9707, "name": "Salt Road", "first_air_date": "2015-01-09", "vote_average": 7.0, "vote_count": 9,
  "poster_path": "/salt.jpg", "episode_run_time": [], "number_of_seasons": 2, "status": "Ended",
  "overview": "Two hauliers, one road.", "genres": [{"id": 80, "name": "Crime"}, {"id": 18, "name": "Drama"}],
  "next_episode_to_air": null,
  "last_episode_to_air": {"id": 40210, "name": "Last Toll", "air_date": "2017-06-30", "episode_number": 8,
                          "season_number": 2, "show_id": 9707},
  "watch/providers": {"results": {
    "GB": {"link": "https://www.themoviedb.org/tv/9707/watch?locale=GB",
           "flatrate": [{"logo_path": "/moor.png", "provider_id": 901, "provider_name": "Moorland TV", "display_priority": 1}]}}}
})");

// The language is part of each path, so a catalogue set to another language finds none of these
// records.
void answer_records(FakeTmdb& fake, const std::string& language = "en-US") {
  fake.answer(record_path("movie", 9101, language), kFilmRecord);
  fake.answer(record_path("tv", 9202, language), kRunningSeries);
  fake.answer(record_path("tv", 9707, language), kEndedSeries);
}

// ---- lists ----

struct ListCase {
  std::string name;
  std::function<Result<ojson>(Catalogue&)> call;
  std::map<std::string, json> answers;
  std::vector<std::string> expected_requests;
  json expected_results;
};

// Each case names the answers to prepare, the exact requests in order and the cards expected.
// Comparing the whole request list also proves that nothing extra was asked.
TEST(TmdbCatalogue, ListsAskTmdbAndAnswerCardsWithoutPeople) {
  // In the search case the outer spaces are trimmed and the rest is encoded: " Fox & Hound 50%/x "
  // is sent as Fox%20%26%20Hound%2050%25%2Fx. In the picks case %7C is an encoded bar between two
  // genres, TMDB's way of asking for either one.
  const std::vector<ListCase> cases{
      {"trending", [](Catalogue& c) { return c.trending(); },
       {{"/3/trending/all/week?language=en-US", kMixedPage}},
       {"/3/trending/all/week?language=en-US"},
       kMixedCards},
      {"search, the text encoded", [](Catalogue& c) { return c.search(" Fox & Hound 50%/x "); },
       {{"/3/search/multi?query=Fox%20%26%20Hound%2050%25%2Fx&include_adult=false&language=en-US", kMixedPage}},
       {"/3/search/multi?query=Fox%20%26%20Hound%2050%25%2Fx&include_adult=false&language=en-US"},
       kMixedCards},
      {"picks", [](Catalogue& c) { return c.picks("thrill", "tv"); },
       {{"/3/discover/tv?include_adult=false&language=en-US&sort_by=popularity.desc&vote_count.gte=100"
         "&watch_region=US&with_genres=80%7C9648&with_watch_monetization_types=flatrate",
         kSeriesPage}},
       {"/3/discover/tv?include_adult=false&language=en-US&sort_by=popularity.desc&vote_count.gte=100"
        "&watch_region=US&with_genres=80%7C9648&with_watch_monetization_types=flatrate"},
       kSeriesCards},
      {"similar from recommendations", [](Catalogue& c) { return c.similar({"movie", 9101}); },
       {{"/3/movie/9101/recommendations?language=en-US", kFilmPage}},
       {"/3/movie/9101/recommendations?language=en-US"},
       kFilmCards},
      {"similar when there are no recommendations", [](Catalogue& c) { return c.similar({"tv", 9202}); },
       {{"/3/tv/9202/recommendations?language=en-US", kEmptyPage}, {"/3/tv/9202/similar?language=en-US", kSeriesPage}},
       {"/3/tv/9202/recommendations?language=en-US", "/3/tv/9202/similar?language=en-US"},
       kSeriesCards},
      {"similar with neither", [](Catalogue& c) { return c.similar({"tv", 9202}); },
       {{"/3/tv/9202/recommendations?language=en-US", kEmptyPage}, {"/3/tv/9202/similar?language=en-US", kEmptyPage}},
       {"/3/tv/9202/recommendations?language=en-US", "/3/tv/9202/similar?language=en-US"},
       json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTmdb fake;
    for (const auto& [path, body] : c.answers) fake.answer(path, body);
    TmdbCatalogue catalogue(fake);
    const auto answer = c.call(catalogue);
    ASSERT_TRUE(answer) << answer.error().message;
    // The braces build an object with one member. The parentheses around it keep the macro from
    // splitting it at the comma.
    EXPECT_EQ(plain(*answer), (json{{"results", c.expected_results}}));
    std::vector<std::string> paths;
    for (const auto& request : fake.requests()) {
      paths.push_back(request.path);
      EXPECT_EQ(request.max_age, 6h) << request.path;
    }
    // Order counts: `similar` may be asked only after `recommendations` came back empty, and not
    // at all when it had titles.
    EXPECT_EQ(paths, c.expected_requests);
  }
}

TEST(TmdbCatalogue, BlankSearchAsksNothing) {
  FakeTmdb fake;
  TmdbCatalogue catalogue(fake);
  // A search of blanks alone answers an empty list in its usual wrapper; the suggestions are a
  // bare array.
  EXPECT_EQ(plain(catalogue.search(" \t").value()), (json{{"results", json::array()}}));
  EXPECT_EQ(plain(catalogue.suggest_sites("").value()), json::array());
  EXPECT_TRUE(fake.requests().empty());
}

// ---- moods ----

std::string query_value(const std::string& path, const std::string& name) {
  // The leading ? or & makes the name match as a whole: asking for "region" does not find
  // "watch_region=GB".
  for (const char lead : {'?', '&'}) {
    const auto at = path.find(lead + name + "=");
    if (at == std::string::npos) continue;
    // The 2 stands for the lead character and the equals sign around the name.
    const auto from = at + name.size() + 2;
    // For the last parameter find gives npos, and the huge length that results makes substr run to
    // the end of the path.
    return path.substr(from, path.find('&', from) - from);
  }
  return {};
}

// Accepts either separator, the encoded bar or the encoded comma, three characters each:
// "80%7C9648" becomes "80 9648" and then 80 and 9648. Anything that is not a number makes stoi
// throw and fails the test.
std::vector<int> genre_ids(std::string encoded) {
  for (const char* separator : {"%7C", "%2C"})
    for (auto at = encoded.find(separator); at != std::string::npos; at = encoded.find(separator))
      encoded.replace(at, 3, " ");
  std::vector<int> ids;
  std::istringstream words(encoded);
  for (std::string word; words >> word;) ids.push_back(std::stoi(word));
  return ids;
}

TEST(TmdbCatalogue, EveryMoodOfTheApplicationPicksFromGenresTmdbHasForThatKind) {
  // TMDB's genre lists: films and series have different ones (no Thriller among series).
  const std::map<std::string, std::set<int>> genres{
      {"movie", {28, 12, 16, 35, 80, 99, 18, 10751, 14, 36, 27, 10402, 9648, 10749, 878, 10770, 53, 10752, 37}},
      {"tv", {10759, 16, 35, 80, 99, 18, 10751, 10762, 9648, 10763, 10764, 10765, 10766, 10767, 10768, 37}},
  };
  for (const auto& [kind, known] : genres) {
    // Starts afresh for each kind, so films and series may share genres, but two moods of one kind
    // may not.
    std::set<std::string> seen;
    for (const std::string mood : {"laugh", "thrill", "feelgood", "epic", "family", "drama"}) {
      SCOPED_TRACE(kind + " " + mood);
      FakeTmdb fake;
      // The test need not know the path beforehand: whatever is asked gets a valid empty page, and
      // the path is read from the record.
      fake.otherwise(kEmptyPage);
      TmdbCatalogue catalogue(fake);
      ASSERT_TRUE(catalogue.picks(mood, kind));
      ASSERT_EQ(fake.requests().size(), 1u);
      const auto path = fake.requests().front().path;
      // rfind with position 0 looks at the start alone, so this checks that the path begins with
      // the right kind.
      EXPECT_EQ(path.rfind("/3/discover/" + kind + "?", 0), 0u) << path;
      const auto value = query_value(path, "with_genres");
      const auto ids = genre_ids(value);
      // Needed because the loop below would pass without checking a thing if there were no genres.
      EXPECT_FALSE(ids.empty()) << path;
      for (const int id : ids) EXPECT_TRUE(known.contains(id)) << "genre " << id << " in " << path;
      // Compares the encoded text, so the same genres in another order would count as different.
      EXPECT_TRUE(seen.insert(value).second) << "two moods with the same genres: " << value;
    }
  }
}

// The pairs break one thing at a time: an unknown mood, an unknown kind, an empty mood and an
// empty kind. Details and similar refuse foreign kinds too, and no path may have been built from
// any of them.
TEST(TmdbCatalogue, UnknownMoodOrKindIsRefusedWithoutAsking) {
  FakeTmdb fake;
  TmdbCatalogue catalogue(fake);
  for (const auto& [mood, kind] : std::vector<std::pair<std::string, std::string>>{
           {"sleepy", "movie"}, {"laugh", "person"}, {"", "tv"}, {"laugh", ""}}) {
    const auto answer = catalogue.picks(mood, kind);
    ASSERT_FALSE(answer) << mood << "/" << kind;
    EXPECT_EQ(answer.error().status, 400);
  }
  EXPECT_FALSE(catalogue.details({"person", 9303}));
  EXPECT_EQ(catalogue.similar({"episode", 1}).error().status, 400);
  EXPECT_TRUE(fake.requests().empty());
}

// ---- details ----

TEST(TmdbCatalogue, DetailsMapTheRecordWithTheRegionsProviders) {
  // The records differ on purpose. A run time list of [42, 30] gives 42 and an empty one gives 0;
  // `seasons` and `status` belong to series alone. Harbour Lights can only be bought, which leaves
  // both offer lists empty but keeps the link. Salt Road has offers in GB alone, so in the default
  // US region its link is empty as well.
  const std::vector<std::pair<TitleId, json>> cases{
      {{"movie", 9101}, json::parse(R"({
        "id": 9101, "type": "movie", "title": "The Paper Lantern", "year": "2019", "rating": 7.5,
        "poster": "https://image.tmdb.org/t/p/w342/lantern.jpg", "genres": ["Drama", "Romance"], "runtime": 104,
        "overview": "An apprentice lamp-maker lights the wrong window.", "nextEpisode": null, "lastEpisode": null,
        "providers": {"stream": [{"name": "Reelhouse", "logo": "https://image.tmdb.org/t/p/w92/reel.png"},
                                 {"name": "Glowbox", "logo": "https://image.tmdb.org/t/p/w92/glow.png"}],
                      "rent": ["Corner Video"], "link": "https://www.themoviedb.org/movie/9101/watch?locale=US"}})")},
      {{"tv", 9202}, json::parse(R"({
        "id": 9202, "type": "tv", "title": "Harbour Lights", "year": "2021", "rating": 8.0,
        "poster": "https://image.tmdb.org/t/p/w342/harbour.jpg", "genres": ["Drama"], "runtime": 42, "seasons": 3,
        "overview": "A lighthouse keeper's logbook.",
        "nextEpisode": {"name": "Fog Bank", "air_date": "2031-04-02"},
        "lastEpisode": {"name": "Low Water", "air_date": "2031-03-26"},
        "providers": {"stream": [], "rent": [], "link": "https://www.themoviedb.org/tv/9202/watch?locale=US"},
        "status": "Returning Series"})")},
      {{"tv", 9707}, json::parse(R"({
        "id": 9707, "type": "tv", "title": "Salt Road", "year": "2015", "rating": 7.0,
        "poster": "https://image.tmdb.org/t/p/w342/salt.jpg", "genres": ["Crime", "Drama"], "runtime": 0, "seasons": 2,
        "overview": "Two hauliers, one road.", "nextEpisode": null,
        "lastEpisode": {"name": "Last Toll", "air_date": "2017-06-30"},
        "providers": {"stream": [], "rent": [], "link": ""}, "status": "Ended"})")},
  };
  for (const auto& [title, expected] : cases) {
    SCOPED_TRACE(fmt::format("{} {}", title.kind, title.id));
    FakeTmdb fake;
    answer_records(fake);
    TmdbCatalogue catalogue(fake);
    const auto answer = catalogue.details(title);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(plain(*answer), expected);
    // One request is enough because the providers come appended to the record.
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests().front().path, record_path(title.kind, title.id));
    // Details accept a record up to a day old, while lists and next episodes ask for 6 hours.
    EXPECT_EQ(fake.requests().front().max_age, 24h);
  }
}

TEST(TmdbCatalogue, RegionAndLanguageSettingsReachTheRequestsAndTheProviders) {
  FakeTmdb fake;
  // The records exist only under en-GB; a request in the default language would get the empty page
  // instead.
  answer_records(fake, "en-GB");
  fake.otherwise(kEmptyPage);
  TmdbCatalogue catalogue(fake, TmdbSettings{.region = "GB", .language = "en-GB", .image_base = "https://img.test/"});

  // Salt Road is the one fixture with offers in GB, so a provider in the answer proves that the
  // region was used to choose them.
  const auto salt = catalogue.details({"tv", 9707});
  ASSERT_TRUE(salt) << salt.error().message;
  EXPECT_EQ(plain(salt->at("providers")), json::parse(R"({
    "stream": [{"name": "Moorland TV", "logo": "https://img.test/w92/moor.png"}], "rent": [],
    "link": "https://www.themoviedb.org/tv/9707/watch?locale=GB"})"));
  EXPECT_EQ(salt->at("poster"), "https://img.test/w342/salt.jpg");

  ASSERT_TRUE(catalogue.picks("drama", "movie"));
  // picks was the last call, so its request is the last one recorded.
  const auto picks = fake.requests().back().path;
  EXPECT_EQ(query_value(picks, "watch_region"), "GB");
  EXPECT_EQ(query_value(picks, "language"), "en-GB");
  EXPECT_EQ(catalogue.about()["region"], "GB");
}

// ---- failures ----

std::vector<std::pair<std::string, std::function<Result<ojson>(Catalogue&)>>> every_route() {
  // One call for each way to reach TMDB, so that the failure test can treat them alike. Next
  // episodes gets two series, and since the fake fails every path, neither can hide the other's
  // failure.
  return {
      {"trending", [](Catalogue& c) { return c.trending(); }},
      {"picks", [](Catalogue& c) { return c.picks("epic", "movie"); }},
      {"search", [](Catalogue& c) { return c.search("harbour"); }},
      {"similar", [](Catalogue& c) { return c.similar({"tv", 9202}); }},
      {"details", [](Catalogue& c) { return c.details({"movie", 9101}); }},
      {"next episodes", [](Catalogue& c) { return c.next_episodes({{"tv", 9202}, {"tv", 9707}}, Clock::now() + 5s); }},
      {"suggest", [](Catalogue& c) { return c.suggest_sites("harbour"); }},
  };
}

TEST(TmdbCatalogue, UpstreamFailuresPassThroughEveryRoute) {
  // Both status and text must arrive unchanged, whichever route was taken. The fake does not cache
  // failures, and each call gets a new one anyway.
  for (const auto& failed : {Failure{502, "TMDB refused the key"}, Failure{503, "TMDB is over its budget"},
                             Failure{504, "TMDB did not answer"}}) {
    for (const auto& [name, call] : every_route()) {
      SCOPED_TRACE(fmt::format("{} {}", name, failed.status));
      FakeTmdb fake;
      fake.otherwise(tl::unexpected(failed));
      TmdbCatalogue catalogue(fake);
      const auto answer = call(catalogue);
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().status, failed.status);
      EXPECT_EQ(answer.error().message, failed.message);
    }
  }
}

TEST(TmdbCatalogue, ATitleTmdbDoesNotKnowIsNotFound) {
  FakeTmdb fake;  // every path: 404
  TmdbCatalogue catalogue(fake);
  // For a title asked by itself the 404 is the answer; the followed series below treat the same
  // 404 as a gap.
  EXPECT_EQ(catalogue.details({"movie", 404040}).error().status, 404);
  EXPECT_EQ(catalogue.similar({"tv", 404040}).error().status, 404);
  // Among the followed series an unknown one is only left out.
  const auto episodes = catalogue.next_episodes({{"tv", 404040}}, Clock::now() + 5s);
  ASSERT_TRUE(episodes) << episodes.error().message;
  EXPECT_EQ(plain(*episodes), (json{{"results", json::array()}}));
}

// An object without `results` must not pass for a search that found nothing, so it becomes a 502
// for the wrapped list and for the bare suggestions alike.
TEST(TmdbCatalogue, AnAnswerWithoutResultsIsAFailureNotAnEmptyList) {
  FakeTmdb fake;
  fake.otherwise(json::parse(R"({"status_message": "odd", "success": false})"));
  TmdbCatalogue catalogue(fake);
  EXPECT_EQ(catalogue.trending().error().status, 502);
  EXPECT_EQ(catalogue.suggest_sites("harbour").error().status, 502);
}

// ---- suggestions ----

TEST(TmdbCatalogue, SuggestionsAreSiteRowsFromMultiSearch) {
  // The mixed page offers three titles besides the person, and five more are added, which makes
  // eight candidates for six rows.
  json page = kMixedPage;
  for (int i = 1; i <= 5; ++i)
    page["results"].push_back({{"id", 9800 + i}, {"media_type", "movie"}, {"title", fmt::format("Kite {}", i)},
                               {"release_date", "2020-02-02"}, {"vote_average", 5.0}, {"vote_count", 3}});
  FakeTmdb fake;
  // The accented letter is two bytes in UTF-8 and each is encoded by itself, hence %C3%AE.
  fake.answer("/3/search/multi?query=k%C3%AEte&include_adult=false&language=en-US", page);
  TmdbCatalogue catalogue(fake);

  const auto rows = catalogue.suggest_sites("kîte");
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 6u);
  // The thumbnail uses the small size w92, where cards use w342 for the same picture.
  EXPECT_EQ(plain(*rows)[0], json::parse(R"({"name": "The Paper Lantern", "detail": "Movie · 2019",
    "thumb": "https://image.tmdb.org/t/p/w92/lantern.jpg", "target": "/title?type=movie&id=9101"})"));
  // With no poster the row leaves `thumb` out instead of sending an empty string.
  EXPECT_EQ(plain(*rows)[1], json::parse(R"({"name": "Harbour Lights", "detail": "TV · 2021",
    "target": "/title?type=tv&id=9202"})"));
  // Without a release date the detail is the kind alone, with no dangling separator.
  EXPECT_EQ(plain(*rows)[2], json::parse(R"({"name": "Untitled Kite Project", "detail": "Movie",
    "thumb": "https://image.tmdb.org/t/p/w92/kite.jpg", "target": "/title?type=movie&id=9404"})"));
  // Three titles from the mixed page and three of the added ones fill the six rows, so the last is
  // 9803.
  EXPECT_EQ(rows->back()["target"], "/title?type=movie&id=9803");
}

// ---- next episodes ----

const json kRunningRow = json::parse(R"({"id": 9202, "seasons": 3, "status": "Returning Series",
  "nextEpisode": {"name": "Fog Bank", "air_date": "2031-04-02", "season": 3, "episode": 5},
  "lastEpisode": {"name": "Low Water", "air_date": "2031-03-26"}})");
// Rows carry less than the details: no title, poster or providers. A missing next episode stays in
// the row as null.
const json kEndedRow = json::parse(R"({"id": 9707, "seasons": 2, "status": "Ended", "nextEpisode": null,
  "lastEpisode": {"name": "Last Toll", "air_date": "2017-06-30"}})");

// Of the four titles asked, the film is dropped and the second 9707 adds no row. The first 9707
// stays ahead of 9202, so the order is that of the question, not of the answers' arrival.
TEST(TmdbNextEpisodes, AnswersTheSeriesAskedInOrderSkippingFilmsAndRepeats) {
  FakeTmdb fake;
  answer_records(fake);
  TmdbCatalogue catalogue(fake);
  const auto answer = catalogue.next_episodes({{"tv", 9707}, {"movie", 9101}, {"tv", 9202}, {"tv", 9707}},
                                              Clock::now() + 5s);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(plain(*answer), (json{{"results", {kEndedRow, kRunningRow}}}));
  for (const auto& request : fake.requests()) {
    EXPECT_NE(request.path.find("/3/tv/"), std::string::npos) << request.path;
    EXPECT_EQ(request.max_age, 6h);
  }
}

// The paths must be identical for the cache to serve both. If either call added a parameter of its
// own, the record would be fetched twice.
TEST(TmdbNextEpisodes, ReadsTheSameRecordAsTheDetails) {
  FakeTmdb fake;
  answer_records(fake);
  TmdbCatalogue catalogue(fake);
  ASSERT_TRUE(catalogue.details({"tv", 9202}));
  ASSERT_TRUE(catalogue.next_episodes({{"tv", 9202}}, Clock::now() + 5s));
  EXPECT_EQ(fake.fetches(record_path("tv", 9202)), 1);
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, requests[0].path);
}

TEST(TmdbNextEpisodes, ASlowSeriesIsLeftOutThenAnsweredOnTheNextCall) {
  FakeTmdb fake;
  answer_records(fake);
  // Keeps this one fetch from finishing, so the first call has to give up on it at its deadline
  // and answer with the other series.
  fake.hold(record_path("tv", 9707));
  TmdbCatalogue catalogue(fake);

  const auto first = catalogue.next_episodes({{"tv", 9707}, {"tv", 9202}}, Clock::now() + 1s);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(plain(*first), (json{{"results", {kRunningRow}}}));

  fake.release_all();
  // The fake counts the fetch and caches its result under one lock, so a count of 1 means that the
  // record is already there for the second call.
  ASSERT_TRUE(eventually([&] { return fake.fetches(record_path("tv", 9707)) == 1; }));
  fake.hold(record_path("tv", 9707));  // a second fetch would now miss the deadline
  const auto second = catalogue.next_episodes({{"tv", 9707}, {"tv", 9202}}, Clock::now() + 1s);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(plain(*second), (json{{"results", {kEndedRow, kRunningRow}}}));
  EXPECT_EQ(fake.fetches(record_path("tv", 9707)), 1);
  // A worker still held here would make the catalogue's destructor wait.
  fake.release_all();
}

// Has no id, so the same record can serve every generated series.
const json kPlainSeries = json::parse(R"({"name": "Generated", "number_of_seasons": 1, "status": "Ended",
  "next_episode_to_air": null, "last_episode_to_air": null})");

// The ids run from 1 to `count`, well below those of the fixtures, so a generated series does not
// collide with a prepared record.
std::vector<TitleId> many_series(int count) {
  std::vector<TitleId> series;
  for (int id = 1; id <= count; ++id) series.push_back({"tv", id});
  return series;
}

// Twenty held series exceed the eight workers, so twelve stay queued when the first call gives up.
// The second call must join that work instead of starting it again.
TEST(TmdbNextEpisodes, FetchesEightAtATimeAndOnceEachAcrossCalls) {
  FakeTmdb fake;
  fake.otherwise(kPlainSeries);
  const auto series = many_series(20);
  for (const auto& s : series) fake.hold(record_path("tv", s.id));
  TmdbCatalogue catalogue(fake);

  const auto none = catalogue.next_episodes(series, Clock::now() + 100ms);
  ASSERT_FALSE(none);
  // A call that gets no series at all before its deadline is a 504; with at least one, the slow
  // ones are just left out.
  EXPECT_EQ(none.error().status, 504);
  // The call has returned, yet its eight fetches are still under way.
  ASSERT_TRUE(eventually([&] { return fake.at_once() == 8; }));

  fake.release_all();
  const auto all = catalogue.next_episodes(series, Clock::now() + 5s);
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_EQ(all->at("results").size(), series.size());
  // The peak covers both calls, so it also shows that the second one brought no workers of its
  // own.
  EXPECT_EQ(fake.most_at_once(), 8);
  // One fetch each for all twenty: the first eight were not repeated, and the queued twelve were
  // not queued twice.
  for (const auto& s : series) EXPECT_EQ(fake.fetches(record_path("tv", s.id)), 1) << s.id;
}

// Every worker busy with series TMDB is slow to answer: a series already kept is answered at once,
// not queued behind them.
TEST(TmdbNextEpisodes, AKeptSeriesIsAnsweredWhileTheOthersAreStillComing) {
  FakeTmdb fake;
  answer_records(fake);
  fake.otherwise(kPlainSeries);
  TmdbCatalogue catalogue(fake);
  // Puts 9202 in the cache before the workers are blocked.
  ASSERT_TRUE(catalogue.next_episodes({{"tv", 9202}}, Clock::now() + 5s));

  // Eight held series are enough to occupy all the workers; the kept one is added last, where a
  // plain queue would reach it too late.
  auto series = many_series(8);
  for (const auto& s : series) fake.hold(record_path("tv", s.id));
  series.push_back({"tv", 9202});
  const auto answer = catalogue.next_episodes(series, Clock::now() + 300ms);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(plain(*answer), (json{{"results", {kRunningRow}}}));
  EXPECT_EQ(fake.fetches(record_path("tv", 9202)), 1);
  // Without this the catalogue's destructor would wait for the eight held fetches.
  fake.release_all();
}

TEST(TmdbNextEpisodes, DestroyingTheCatalogueEndsTheFetchesUnderWayAndDropsTheQueue) {
  FakeTmdb fake;
  fake.otherwise(kPlainSeries);
  const auto series = many_series(20);
  for (const auto& s : series) fake.hold(record_path("tv", s.id));
  // Held by pointer so that the test can destroy it while the fake is still there to be asked.
  auto catalogue = std::make_unique<TmdbCatalogue>(fake);
  ASSERT_FALSE(catalogue->next_episodes(series, Clock::now() + 50ms));
  ASSERT_TRUE(eventually([&] { return fake.at_once() == 8; }));

  // reset blocks until the fetches under way have returned, so another thread must release them.
  // The pause lets the destruction begin first; released earlier, the workers could take more
  // series from the queue.
  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    fake.release_all();
  });
  catalogue.reset();
  releaser.join();
  // Eight fetches were under way and ended normally; the twelve queued series were never asked
  // for.
  EXPECT_EQ(fake.total_fetches(), 8);
  // No worker may still be inside the fake once the catalogue is gone.
  EXPECT_EQ(fake.at_once(), 0);
}

}  // namespace
}  // namespace duskreel_service
