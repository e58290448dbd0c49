// GET /api/about: what the application learns of the service's catalogue (its name, the region as
// its texts say it, the where-to-watch credit) and of its web results (the source its texts name),
// for each catalogue and web results part; and the catalogue's name on next-episodes answers.
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "service/parts/demo_assistant.hpp"
#include "service/parts/demo_catalogue.hpp"
#include "service/parts/demo_web.hpp"
#include "service/parts/memory_links.hpp"
#include "service/parts/regions.hpp"
#include "service/parts/routes.hpp"
#include "service/searxng/no_web_results.hpp"
#include "service/searxng/searxng_web_results.hpp"
#include "service/tmdb/tmdb_catalogue.hpp"

namespace {

using namespace duskreel_service;
using json = nlohmann::json;

// An upstream that is never asked: about answers from the part's settings alone.
class Unasked : public Upstream {
 public:
  Result<json> get_json(const std::string& path, std::chrono::seconds, Deadline) override {
    return failure(502, "not asked in this test: " + path);
  }
  Result<json> post_json(const std::string& path, const json&) override { return failure(502, path); }
  Result<void> post_stream(const std::string& path, const json&, const std::function<bool(std::string_view)>&) override {
    return failure(502, path);
  }
};

const json kJustWatch = "Streaming availability data provided by JustWatch.";

TEST(About, EachCatalogueAndWebResultsPartSaysWhatTheTextsNeed) {
  Unasked tmdb_api, searxng_api;
  DemoCatalogue demo("https://127.0.0.1:1");
  TmdbCatalogue tmdb_us(tmdb_api);
  TmdbCatalogue tmdb_gb(tmdb_api, TmdbSettings{.region = "GB"});
  DemoWebResults demo_web(demo);
  SearxngWebResults searxng(searxng_api);
  NoWebResults none;
  struct Case {
    const char* name;
    const Catalogue& catalogue;
    const WebResults& web;
    json answer;
  };
  const Case cases[] = {
      {"demo with the demo web results (the stand-in)", demo, demo_web,
       {{"catalogue", "demo"}, {"region", "US"}, {"regionName", "the US"}, {"regionAdjective", "US"},
        {"attribution", nullptr}, {"webSource", "Bing"}}},
      {"demo without web results (the service's default)", demo, none,
       {{"catalogue", "demo"}, {"region", "US"}, {"regionName", "the US"}, {"regionAdjective", "US"},
        {"attribution", nullptr}, {"webSource", nullptr}}},
      {"tmdb with SearXNG", tmdb_us, searxng,
       {{"catalogue", "tmdb"}, {"region", "US"}, {"regionName", "the US"}, {"regionAdjective", "US"},
        {"attribution", kJustWatch}, {"webSource", "SearXNG"}}},
      {"tmdb in another region, without web results", tmdb_gb, none,
       {{"catalogue", "tmdb"}, {"region", "GB"}, {"regionName", "the UK"}, {"regionAdjective", "UK"},
        {"attribution", kJustWatch}, {"webSource", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json(about_answer(c.catalogue, c.web)), c.answer);
  }
}

TEST(About, RegionsAreNamedAsTheTextsSayThemAndUnknownCodesByThemselves) {
  EXPECT_EQ(region_words("US").name, "the US");
  EXPECT_EQ(region_words("NL").name, "the Netherlands");
  EXPECT_EQ(region_words("DE").adjective, "German");
  EXPECT_EQ(region_words("XK").name, "XK");
  EXPECT_EQ(region_words("XK").adjective, "XK");
}

// The routes compose the answer, and next-episodes answers carry the catalogue's name, so that an
// application never takes one catalogue's ids for another's.
TEST(About, TheRoutesAnswerAboutAndNameTheCatalogueOnNextEpisodes) {
  DemoCatalogue demo("http://127.0.0.1");
  NoWebResults none;
  DemoAssistant assistant;
  MemoryLinks links;
  httplib::Server server;
  install_contract(server, Parts{demo, none, assistant, links, "http://127.0.0.1"});
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&server] { server.listen_after_bind(); });
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);

  auto about = client.Get("/api/about");
  ASSERT_TRUE(about);
  EXPECT_EQ(about->status, 200);
  EXPECT_EQ(json::parse(about->body), json(about_answer(demo, none)));

  auto next = client.Get("/api/next-episodes?ids=tv:201,tv:999");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  const auto body = json::parse(next->body);
  EXPECT_EQ(body["catalogue"], "demo");
  ASSERT_EQ(body["results"].size(), 1u);
  EXPECT_EQ(body["results"][0]["id"], 201);

  server.stop();
  serving.join();
}

}  // namespace
