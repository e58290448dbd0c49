// Catalogue answers: the members the app reads, ordering, encoding, dates.
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>

#include "standin_process.hpp"

namespace standin_test {
namespace {

using nlohmann::json;

// Gives the local date some days from today as YYYY-MM-DD. mktime carries overflowing days into
// the next month, so January 31 plus 1 is day 32 and becomes February 1; it must run before
// strftime reads the fields.
std::string local_date_in(int days) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_mday += days;
    // Noon keeps a daylight saving shift of an hour from moving the result to a neighbouring date,
    // and the -1 below lets mktime work out which time applies on that day.
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    std::mktime(&tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// Checks the members shared by list cards and title details. A failed ASSERT leaves just this
// helper, so the caller goes on with its next card; the trace adds the request and the card to the
// message.
void expect_card(const json &c, const std::string &where) {
    SCOPED_TRACE(where + ": " + c.dump());
    ASSERT_TRUE(c.is_object());
    EXPECT_TRUE(c["id"].is_number_integer());
    EXPECT_TRUE(c["type"] == "movie" || c["type"] == "tv");
    EXPECT_TRUE(c["title"].is_string() && !c["title"].get<std::string>().empty());
    EXPECT_TRUE(c["year"].is_string());
    EXPECT_TRUE(c["rating"].is_number());
    EXPECT_TRUE(c["poster"].is_string());
}

class CatalogueTest : public StandinTest {};

TEST_F(CatalogueTest, ReadyLineNamesTheBaseAndTheAbsoluteCaFile) {
    // regex_match has to cover the whole line, so extra text fails. The port cannot start with 0,
    // which rules out an unresolved port 0, and the path must begin with a slash and hold no
    // spaces.
    EXPECT_TRUE(std::regex_match(server().ready_line(), std::regex(R"(ready https://127\.0\.0\.1:[1-9]\d* /\S+/ca\.pem)")))
        << server().ready_line();
    EXPECT_TRUE(std::filesystem::path(server().ca_file()).is_absolute());
    EXPECT_TRUE(std::filesystem::exists(server().ca_file()));
}

TEST_F(CatalogueTest, ListAnswersCarryTitleCards) {
    struct Case {
        std::string target;
        std::size_t at_least;
    };
    // The counts are lower bounds, so titles can be added to the catalogue without touching this
    // test.
    const Case cases[] = {
        {"/api/trending", 20},
        {"/api/picks?mood=laugh&type=movie", 4},
        {"/api/picks?mood=epic&type=tv", 4},
        {"/api/search?q=the", 5},
        {"/api/similar/tv/201", 2},
    };
    for (const auto &c : cases) {
        const json body = get_json(c.target);
        ASSERT_TRUE(body["results"].is_array()) << c.target;
        EXPECT_GE(body["results"].size(), c.at_least) << c.target;
        for (const auto &card : body["results"]) expect_card(card, c.target);
    }
    // expect_card accepts both types, so the type filter needs this separate look.
    const json series = get_json("/api/picks?mood=epic&type=tv");
    for (const auto &card : series["results"]) EXPECT_EQ(card["type"], "tv");
}

TEST_F(CatalogueTest, BadListRequestsAreRefusedWithJsonErrors) {
    // In order: an unknown mood, an unknown type, no type, no query, no format and no ids.
    for (const char *target : {"/api/picks?mood=sleepy&type=movie", "/api/picks?mood=laugh&type=book",
                               "/api/picks?mood=laugh", "/api/search", "/suggest?q=salt", "/api/next-episodes"}) {
        auto r = get(target);
        ASSERT_TRUE(r) << target;
        EXPECT_EQ(r->status, 400) << target;
        EXPECT_TRUE(json::parse(r->body)["error"].is_string()) << target;
    }
}

TEST_F(CatalogueTest, TitleDetailsHaveEveryMemberAndUnknownTitlesAre404) {
    const json tv = get_json("/api/title/tv/201");
    // A title's details are a card with more members, so the card check applies to them as well.
    expect_card(tv, "tv 201");
    EXPECT_EQ(tv["title"], "The Lantern Keepers");
    EXPECT_TRUE(tv["genres"].is_array());
    EXPECT_TRUE(tv["runtime"].is_number_integer());
    EXPECT_TRUE(tv["seasons"].is_number_integer());
    EXPECT_TRUE(tv["overview"].is_string());
    // An episode that airs today still counts as the next one, not as the last.
    EXPECT_EQ(tv["nextEpisode"]["air_date"], local_date_in(0));
    EXPECT_TRUE(tv["nextEpisode"]["name"].is_string());
    EXPECT_TRUE(tv["lastEpisode"]["air_date"].is_string());
    const json &prov = tv["providers"];
    ASSERT_TRUE(prov["stream"].is_array() && !prov["stream"].empty());
    EXPECT_TRUE(prov["stream"][0]["name"].is_string());
    // rfind with position 0 tests for a prefix: it gives 0 when the logo address starts with the
    // server's own base, and npos otherwise.
    EXPECT_EQ(prov["stream"][0]["logo"].get<std::string>().rfind(server().base() + "/img/logo/", 0), 0u);
    EXPECT_TRUE(prov["rent"].is_array());
    EXPECT_TRUE(prov["link"].is_string());

    // A film and a series may share an id; the type tells them apart.
    EXPECT_EQ(get_json("/api/title/movie/301")["title"], "Ferris Wheel Nights");
    EXPECT_EQ(get_json("/api/title/tv/301")["title"], "Thornwood");
    const json film = get_json("/api/title/movie/105");
    EXPECT_TRUE(film["nextEpisode"].is_null());
    EXPECT_TRUE(film["providers"]["stream"].empty());
    EXPECT_EQ(film["providers"]["rent"].size(), 5u);

    // 101 exists as a film but not as a series. An unknown type in the path is a 404 here, whereas
    // the type parameter of picks answers 400.
    for (const char *target : {"/api/title/tv/101", "/api/title/book/201", "/api/similar/movie/999"}) {
        auto r = get(target);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << target;
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
        EXPECT_TRUE(json::parse(r->body)["error"].is_string()) << target;
    }
}

TEST_F(CatalogueTest, NextEpisodesFollowRequestOrderAndOmitUnknownIds) {
    const json body = get_json("/api/next-episodes?ids=tv:203,tv:999,movie:101,tv:201,tv:212");
    std::vector<int> ids;
    for (const auto &r : body["results"]) ids.push_back(r["id"]);
    // The order 203, 201, 212 is that of the request, not sorted. The unknown series and the film
    // are skipped without an error.
    EXPECT_EQ(ids, (std::vector<int>{203, 201, 212}));
    const json &orbit = body["results"][0];
    EXPECT_EQ(orbit["seasons"], 2);
    EXPECT_EQ(orbit["nextEpisode"]["air_date"], local_date_in(1));
    EXPECT_EQ(orbit["nextEpisode"]["season"], 2);
    EXPECT_EQ(orbit["nextEpisode"]["episode"], 5);
    EXPECT_TRUE(orbit["lastEpisode"]["air_date"].is_string());
    EXPECT_TRUE(orbit["status"].is_string());
    // Series 212 has no next episode but is still listed, with null, so a caller can tell it from
    // an unknown id.
    EXPECT_TRUE(body["results"][2]["nextEpisode"].is_null());
}

TEST_F(CatalogueTest, SeriesAirTodayTomorrowAndLaterRelativeToLocalToday) {
    std::string ids;
    // Builds "tv:201,tv:202" and so on up to 218, with no comma before the first id. That makes 18
    // ids, and the size check below shows that each one is known.
    for (int id = 201; id <= 218; ++id) ids += (ids.empty() ? "" : ",") + std::string("tv:") + std::to_string(id);
    const json body = get_json("/api/next-episodes?ids=" + ids);
    ASSERT_EQ(body["results"].size(), 18u);
    std::set<std::string> dates;
    int without_next = 0;
    for (const auto &r : body["results"]) {
        if (r["nextEpisode"].is_null()) {
            ++without_next;
            continue;
        }
        dates.insert(r["nextEpisode"]["air_date"].get<std::string>());
        // Dates written as YYYY-MM-DD sort as text in calendar order, so comparing strings is
        // enough. A series may lack a last episode, and one that is present must lie before today.
        if (!r["lastEpisode"].is_null()) EXPECT_LT(r["lastEpisode"]["air_date"].get<std::string>(), local_date_in(0));
    }
    EXPECT_TRUE(dates.count(local_date_in(0)));
    EXPECT_TRUE(dates.count(local_date_in(1)));
    EXPECT_TRUE(dates.count(local_date_in(7)));
    EXPECT_GE(without_next, 3);
}

TEST_F(CatalogueTest, SearchDecodesAmpersandAndSpacesAndIgnoresCase) {
    // The target decodes to "SALT & em". An unescaped & would end the q parameter after "SALT ".
    const std::string target = "/api/search?q=SALT%20%26%20em";
    const json body = get_json(target);
    ASSERT_EQ(body["results"].size(), 1u);
    EXPECT_EQ(body["results"][0]["title"], "Salt & Ember");
    const json seen = get_json("/__control/requests");
    ASSERT_TRUE(seen.is_array());
    // The log keeps targets as they were sent, still encoded. The request that reads the log is
    // not in it, or it would be the last entry.
    EXPECT_EQ(seen.back(), target);
    EXPECT_TRUE(get_json("/api/search?q=zzzz")["results"].empty());
}

TEST_F(CatalogueTest, PostersAndLogosAreServedAsSvg) {
    const std::string poster = get_json("/api/title/movie/101")["poster"];
    const std::string prefix = server().base();
    // The poster is a full address. This check has to hold before the base is cut off, since get
    // takes a path.
    ASSERT_EQ(poster.rfind(prefix, 0), 0u);
    for (const std::string path : {poster.substr(prefix.size()), std::string("/img/logo/streamly.svg")}) {
        auto r = get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_EQ(r->get_header_value("Content-Type"), "image/svg+xml") << path;
        EXPECT_EQ(r->body.rfind("<svg", 0), 0u) << path;
    }
    EXPECT_EQ(get("/img/poster/movie-124.svg")->status, 404);  // a title without a poster
}

TEST_F(CatalogueTest, AboutNamesTheDemoCatalogueAndCountsLikeEveryContractRoute) {
    const std::pair<std::string, json> members[] = {
        {"catalogue", "demo"},   {"region", "US"},      {"regionName", "the US"},
        {"regionAdjective", "US"}, {"attribution", nullptr}, {"webSource", "Bing"},
    };
    const json about = get_json("/api/about");
    ASSERT_TRUE(about.is_object()) << about.dump();
    // The equal size together with the lookups below rules out extra members. A null attribution
    // must be present as null, not left out.
    EXPECT_EQ(about.size(), std::size(members)) << about.dump();
    for (const auto &[name, value] : members) {
        // Checked first because at() throws on a missing key.
        ASSERT_TRUE(about.contains(name)) << name;
        EXPECT_EQ(about.at(name), value) << name;
    }
    EXPECT_EQ(counters()["requests"]["/api/about"], 1);
}

// A test can make the stand-in speak as another catalogue: its about answer and the catalogue's
// name in next-episodes answers change together, until the switch is set back.
TEST_F(CatalogueTest, TheAboutSwitchChangesWhatAboutAndNextEpisodesSay) {
    const json tmdb{{"catalogue", "tmdb"},
                    {"region", "GB"},
                    {"regionName", "the UK"},
                    {"regionAdjective", "UK"},
                    {"attribution", "Streaming availability data provided by JustWatch."},
                    {"webSource", nullptr}};
    auto set = post("/__control/about", tmdb);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 200) << set->body;
    EXPECT_EQ(get_json("/api/about"), tmdb);
    EXPECT_EQ(get_json("/api/next-episodes?ids=tv:201")["catalogue"], "tmdb");

    // Only the members named are replaced.
    ASSERT_EQ(post("/__control/about", {{"webSource", "SearXNG"}})->status, 200);
    EXPECT_EQ(get_json("/api/about")["webSource"], "SearXNG");
    // The switch before this one had set "tmdb", yet the catalogue is "demo" again: each switch
    // starts from the demo answer, not from the previous switch.
    EXPECT_EQ(get_json("/api/about")["catalogue"], "demo");

    // An empty catalogue name, a value that is not text, an unknown member and a body that is not
    // an object. Null is no error in itself, as webSource above shows.
    for (const json &bad : {json{{"catalogue", ""}}, json{{"region", 5}}, json{{"colour", "red"}}, json::array()}) {
        auto refused = post("/__control/about", bad);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400) << bad.dump();
    }
    EXPECT_EQ(get_json("/api/about")["webSource"], "SearXNG");  // a refused switch changes nothing

    ASSERT_EQ(post("/__control/catalogue/reset", json::object())->status, 200);
    EXPECT_EQ(get_json("/api/about")["webSource"], "Bing");
    ASSERT_EQ(post("/__control/about", tmdb)->status, 200);
    // An empty object names nothing to replace, so it brings back the demo answer just as the
    // reset does.
    ASSERT_EQ(post("/__control/about", json::object())->status, 200);
    EXPECT_EQ(get_json("/api/about")["catalogue"], "demo");
    EXPECT_EQ(get_json("/api/next-episodes?ids=tv:201")["catalogue"], "demo");
}

TEST_F(CatalogueTest, SuggestAndWebSearchAnswerTheirShapes) {
    const json s = get_json("/suggest?format=site&q=the%20l");
    // An empty list would let the loop below pass without checking a row.
    ASSERT_FALSE(s["site"].empty());
    for (const auto &row : s["site"]) {
        EXPECT_TRUE(row["name"].is_string());
        EXPECT_TRUE(std::regex_match(row["target"].get<std::string>(), std::regex(R"(/title\?type=(movie|tv)&id=\d+)")));
    }
    EXPECT_EQ(s["query"], "the l");
    EXPECT_TRUE(s["brand"]["name"].is_string());
    EXPECT_GT(s["web"].size(), 6u);

    const json w = get_json("/api/websearch?q=deep%20field");
    // Sponsored entries and plain results share one shape, and both lists must hold something for
    // the check to mean anything.
    for (const char *list : {"sponsored", "results"}) {
        ASSERT_FALSE(w[list].empty()) << list;
        for (const auto &r : w[list])
            EXPECT_TRUE(r["title"].is_string() && r["snippet"].is_string() && r["link"].is_string()) << r.dump();
    }
    EXPECT_TRUE(w["related"].is_array());
}

}  // namespace
}  // namespace standin_test
