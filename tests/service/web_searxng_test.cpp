// Web results and query suggestions from SearXNG, against an in-process fake of the instance;
// and the answers when no instance is set up.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/searxng/no_web_results.hpp"
#include "service/searxng/searxng_web_results.hpp"

namespace {

using duskreel_service::Failure;
using duskreel_service::ojson;
using duskreel_service::Result;
using duskreel_service::SearxngWebResults;
using nlohmann::json;
using List = std::vector<std::string>;

// A SearXNG instance in process: canned answers by path; records what was asked.
class FakeInstance : public duskreel_service::Upstream {
 public:
  // The key is the request path with its query, matched exactly. A value holds either a body or a
  // failure, so one map serves good answers and refusals.
  std::map<std::string, Result<json>> answers;
  List asked;

  Result<json> get_json(const std::string& path, std::chrono::seconds, duskreel_service::Deadline) override {
    asked.push_back(path);
    const auto it = answers.find(path);
    // A path with no canned answer fails with 502, so a wrongly built address surfaces as an error
    // in a test that expects an answer.
    return it != answers.end() ? it->second : duskreel_service::failure(502, "SearXNG answered 404");
  }
  Result<json> post_json(const std::string&, const json&) override {
    // ADD_FAILURE marks the test as failed but lets it run on, so a Result must still be returned.
    ADD_FAILURE() << "SearXNG is only read";
    return duskreel_service::failure(500, "unexpected");
  }
  Result<void> post_stream(const std::string&, const json&, const std::function<bool(std::string_view)>&) override {
    ADD_FAILURE() << "SearXNG is only read";
    return duskreel_service::failure(500, "unexpected");
  }
};

TEST(SearxngWebResults, PutsTheQueryIntoTheAddressEncoded) {
  // Spaces at both ends are dropped before encoding. The signs &, ?, = and # are escaped so that
  // query text cannot add parameters or cut the address short. The UTF-8 bytes C3 A9 are escaped
  // one by one, and the last case shows four signs that pass unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"lantern keepers", "lantern%20keepers"},
      {"  tom & jerry?format=html#top  ", "tom%20%26%20jerry%3Fformat%3Dhtml%23top"},
      {"am\xC3\xA9lie/../admin+1", "am%C3%A9lie%2F..%2Fadmin%2B1"},
      {"a-b_c.d~e", "a-b_c.d~e"},
  };
  for (const auto& [query, encoded] : cases) {
    // A new instance per case keeps asked down to this query's two paths. Both calls fail with 502
    // for want of an answer, which does no harm because the path is recorded first.
    FakeInstance instance;
    SearxngWebResults web(instance);
    (void)web.search(query);
    (void)web.suggest(query);
    EXPECT_EQ(instance.asked, (List{"/search?q=" + encoded + "&format=json", "/autocompleter?q=" + encoded})) << query;
  }
}

TEST(SearxngWebResults, MapsResultsAndSuggestions) {
  FakeInstance instance;
  instance.answers["/search?q=lantern%20keepers&format=json"] = json::parse(R"json({
    "query": "lantern keepers",
    "number_of_results": 0,
    "results": [
      {"url": "https://www.filmjournal.example/lantern-keepers", "title": "The Lantern Keepers review",
       "content": "A quiet drama by the sea.", "engine": "duckduckgo", "engines": ["duckduckgo", "brave"],
       "parsed_url": ["https", "www.filmjournal.example", "/lantern-keepers", "", "", ""], "score": 2.5,
       "category": "general", "thumbnail": "https://img.filmjournal.example/lk.jpg"},
      {"url": "http://wiki.example.org/Lantern_Keepers", "title": " Lantern Keepers - Wiki ", "engine": "wikipedia",
       "thumbnail": "", "publishedDate": null},
      {"url": "https://reader@cdn.example:8443/lk?s=1", "title": "Stills", "content": null, "engine": "bing",
       "thumbnail": "/image_proxy?url=x"},
      {"url": "javascript:alert(1)", "title": "Not a page", "engine": "mojeek"},
      {"url": "https://untitled.example/", "content": "no title", "engine": "brave"},
      {"title": "no link", "engine": "brave"},
      "not a result"
    ],
    "answers": [], "corrections": [], "infoboxes": [],
    "suggestions": ["lantern keepers cast", " ", 3, "lantern keepers ending", "lantern keepers cast"],
    "unresponsive_engines": [["qwant", "timeout"]]
  })json");
  const auto answer = SearxngWebResults(instance).search("lantern keepers");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  const auto expected = ojson::parse(R"({
    "sponsored": [],
    "results": [
      {"title": "The Lantern Keepers review", "snippet": "A quiet drama by the sea.",
       "link": "https://www.filmjournal.example/lantern-keepers", "source": "filmjournal.example",
       "thumbnail": "https://img.filmjournal.example/lk.jpg"},
      {"title": "Lantern Keepers - Wiki", "snippet": "", "link": "http://wiki.example.org/Lantern_Keepers",
       "source": "wiki.example.org"},
      {"title": "Stills", "snippet": "", "link": "https://reader@cdn.example:8443/lk?s=1", "source": "cdn.example"}
    ],
    "related": ["lantern keepers cast", "lantern keepers ending"]
  })");
  // Comparing the whole answer also catches members that should not be passed on, such as engine
  // or score.
  EXPECT_EQ(*answer, expected);
}

TEST(SearxngWebResults, SearchFailuresAreErrors) {
  struct Case {
    std::string label;
    std::string query;
    std::optional<Result<json>> answer;  // nothing: the instance must not be asked
    Failure expected;
  };
  const auto path = "/search?q=lantern&format=json";
  // A failure from the instance keeps its status and message. A body without a results list
  // becomes 502, and a blank query is refused with 400 before any request.
  const std::vector<Case> cases = {
      {"the instance refused", "lantern", duskreel_service::failure(503, "SearXNG answered 403"),
       {503, "SearXNG answered 403"}},
      {"no answer in time", "lantern", duskreel_service::failure(504, "SearXNG did not answer in time"),
       {504, "SearXNG did not answer in time"}},
      {"no results member", "lantern", json{{"query", "lantern"}}, {502, "SearXNG answered without results"}},
      {"results not a list", "lantern", json{{"results", "none"}}, {502, "SearXNG answered without results"}},
      {"not an object", "lantern", json::array(), {502, "SearXNG answered without results"}},
      {"a blank query", "  ", std::nullopt, {400, "a web search needs a query"}},
  };
  for (const auto& c : cases) {
    FakeInstance instance;
    // The blank query gets no canned answer, and the count of asked paths below proves that it
    // never reached the instance.
    if (c.answer) instance.answers.emplace(path, *c.answer);
    const auto answer = SearxngWebResults(instance).search(c.query);
    ASSERT_FALSE(answer.has_value()) << c.label;
    EXPECT_EQ(answer.error().status, c.expected.status) << c.label;
    EXPECT_EQ(answer.error().message, c.expected.message) << c.label;
    EXPECT_EQ(instance.asked.size(), c.answer ? 1u : 0u) << c.label;
  }
}

TEST(SearxngWebResults, SuggestsPlainTexts) {
  struct Case {
    std::string label;
    json answer;
    List expected;
  };
  // Suggestions come as a flat list or as a pair of the typed text and a list, where just the
  // inner list counts. Escapes are undone once, so "&amp;lt;" ends as "&lt;" and not "<", while
  // "&#38;" and an "&amp" without its semicolon stay. Repeats are judged after trimming: " keepers
  // " and "keepers" give one entry.
  const std::vector<Case> cases = {
      {"a list", json{"lantern keepers", "lantern keepers cast"}, {"lantern keepers", "lantern keepers cast"}},
      {"OpenSearch's form", json{"lant", {"lantern keepers", "lantern festival"}}, {"lantern keepers", "lantern festival"}},
      {"HTML escapes undone",
       json{"tom &amp; jerry", "&quot;the keepers&quot;", "keeper&#39;s cut", "keeper&#x27;s", "&lt;b&gt;lantern",
            "&apos;quoted&apos;"},
       {"tom & jerry", "\"the keepers\"", "keeper's cut", "keeper's", "<b>lantern", "'quoted'"}},
      {"one pass only, other ampersands kept", json{"&amp;lt;", "AT&T &unknown; &#38; & &amp"},
       {"&lt;", "AT&T &unknown; &#38; & &amp"}},
      {"blanks, non-strings and repeats left out", json{" keepers ", "", "&#x27;", 7, nullptr, "keepers", json::array()},
       {"keepers", "'"}},
      {"an empty list", json::array(), {}},
  };
  for (const auto& c : cases) {
    FakeInstance instance;
    instance.answers["/autocompleter?q=lant"] = c.answer;
    const auto suggestions = SearxngWebResults(instance).suggest("lant");
    ASSERT_TRUE(suggestions.has_value()) << c.label;
    EXPECT_EQ(*suggestions, c.expected) << c.label;
  }
}

TEST(SearxngWebResults, SuggestFailures) {
  FakeInstance instance;
  // This is a JSON object, neither of the two accepted forms, so it is an error and not an empty
  // list.
  instance.answers["/autocompleter?q=lant"] = json{{"suggestions", {"a"}}};
  const auto malformed = SearxngWebResults(instance).suggest("lant");
  ASSERT_FALSE(malformed.has_value());
  EXPECT_EQ(malformed.error().status, 502);

  instance.answers["/autocompleter?q=lant"] = duskreel_service::failure(504, "SearXNG did not answer in time");
  const auto refused = SearxngWebResults(instance).suggest("lant");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 504);

  // A second instance is needed because the first has already recorded two requests. Unlike a
  // blank search, a blank suggest succeeds with an empty list.
  FakeInstance untouched;
  const auto blank = SearxngWebResults(untouched).suggest(" \t");
  ASSERT_TRUE(blank.has_value());
  EXPECT_TRUE(blank->empty());
  EXPECT_TRUE(untouched.asked.empty());
}

// A search has to say why it has no results, hence the 503, while suggestions may simply be empty.
TEST(NoWebResults, SearchIsUnavailableAndSuggestsNothing) {
  duskreel_service::NoWebResults none;
  const auto answer = none.search("lantern keepers");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().status, 503);
  EXPECT_EQ(answer.error().message, "web results are not set up");
  const auto suggestions = none.suggest("lantern keepers");
  ASSERT_TRUE(suggestions.has_value());
  EXPECT_TRUE(suggestions->empty());
}

}  // namespace
