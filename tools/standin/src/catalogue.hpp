#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace standin {

using ojson = nlohmann::ordered_json;

// An episode placed relative to the day it is asked about, so that a
// catalogue started on any day still has episodes today, tomorrow and later.
struct EpisodePlan {
    std::string name;
    int in_days = 0;  // negative: in the past
    int season = 1;
    int episode = 1;
};

struct Title {
    std::string type;  // "movie" or "tv"
    int id = 0;
    std::string title;
    std::string year;
    double rating = 0;
    std::vector<std::string> genres;
    int runtime = 0;
    std::string overview;
    std::vector<std::string> moods;
    std::vector<std::string> stream;  // provider slugs
    std::vector<std::string> rent;    // provider names
    bool has_link = true;
    bool has_poster = true;
    int trend = 0;  // rank in the trending list, 0 = not trending
    // series only
    int seasons = 0;
    std::string status;
    std::optional<EpisodePlan> next;
    std::optional<EpisodePlan> last;
};

struct Provider {
    std::string slug;
    std::string name;
};

std::vector<Title> fixture_titles();
std::vector<Provider> fixture_providers();
// `count` plain series with ids from `first_id` on, for tests and benchmarks at scale: most have a
// next episode within the next two months, every tenth has none.
std::vector<Title> generated_series(int first_id, int count);

// The local calendar date `days` from today, written %Y-%m-%d.
std::string local_date_in(int days);

bool is_mood(std::string_view mood);
bool is_kind(std::string_view kind);

class Catalogue {
public:
    Catalogue(std::string base, std::vector<Title> titles, std::vector<Provider> providers);

    ojson trending() const;
    tl::expected<ojson, std::string> picks(const std::string &mood, const std::string &kind) const;
    ojson search(const std::string &query) const;
    std::optional<ojson> similar(const std::string &kind, int id) const;
    std::optional<ojson> details(const std::string &kind, int id) const;
    ojson next_episodes(const std::string &id_list) const;
    ojson suggest(const std::string &query) const;
    ojson websearch(const std::string &query) const;

    std::optional<Title> find(const std::string &kind, int id) const;
    std::optional<std::string> provider_name(const std::string &slug) const;
    const std::string &base() const { return base_; }

    // Changes what the service knows about a series, so that tests can make
    // news appear between two episode checks.
    tl::expected<ojson, std::string> patch_series(const nlohmann::json &patch);
    // Undoes every patch and drops the generated series.
    void restore();
    // Adds generated series (in place of any added before); fails on ids the fixture uses.
    tl::expected<ojson, std::string> generate_series(int first_id, int count);

private:
    ojson card(const Title &t) const;
    ojson site_row(const Title &t) const;
    std::string poster_url(const Title &t) const;
    std::vector<const Title *> matching(const std::string &query) const;
    const Title *lookup(const std::string &kind, int id) const;
    void reindex();

    std::string base_;
    std::vector<Title> titles_;
    const std::vector<Title> original_;
    std::vector<Provider> providers_;
    // Position of each title in titles_, so that a catalogue of many thousands answers quickly.
    std::map<std::pair<std::string, int>, std::size_t> index_;
    mutable std::mutex mutex_;
};

}  // namespace standin
