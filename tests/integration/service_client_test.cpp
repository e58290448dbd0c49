// The service client against the stand-in service over real HTTPS: cache, fallbacks, offline state.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "core/base/time.hpp"
#include "core/net/endpoint.hpp"
#include "tests/standin/standin_process.hpp"
#include "tests/support/service.hpp"

using nlohmann::json;
using test_support::ServiceTest;
using namespace std::chrono_literals;

namespace {

// Runs the HTTP client against a local HTTPS service and checks where an answer came from: live
// from the service, from a fresh cache entry, or from a stale stored copy after a failure. Tests
// enter through the api_get command or through fetch, which calls the client directly with the
// app's database. A test arms a fault on the service first, then fetches, then looks at the
// source, the error text, the request count, the stored row and the net-state events. Stored rows
// are keyed by full URL, so database calls go through url(). The last test needs no service and
// checks which authority folders are accepted.
class ServiceClient : public ServiceTest {
 protected:
  ferrow_core::Http& http() { return *app().core().http; }
  // The default age of zero forces a request, so a test that names no age exercises the network
  // path and meets the cache only as a fallback.
  tl::expected<ferrow_core::FetchResult, std::string> fetch(const std::string& path, std::chrono::seconds max_age = 0s) {
    return http().fetch_cached(app().db(), path, max_age);
  }
  std::string url(const std::string& path) { return server().base() + path; }
};

TEST_F(ServiceClient, AFreshStoredCopyAnswersWithoutARequest) {
  // Both calls allow six hours (21600 s), so the copy stored by the first is well within the age
  // when the second asks.
  auto first = app().call("api_get", {{"path", "/api/trending"}, {"maxAgeSec", 21600}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["source"], "live");
  auto second = app().call("api_get", {{"path", "/api/trending"}, {"maxAgeSec", 21600}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["source"], "cache");
  // A cached answer carries the time of the original fetch, not the time it was read back.
  EXPECT_EQ((*second)["fetchedAt"], (*first)["fetchedAt"]);
  EXPECT_EQ((*second)["data"], (*first)["data"]);
  EXPECT_EQ(requests_to("/api/trending"), 1);
  // The answer's members come in their fixed order.
  std::vector<std::string> keys;
  // Collected into a vector so that order counts: members sorted by name would give data,
  // fetchedAt, source and fail.
  for (auto& [key, value] : second->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"data", "source", "fetchedAt"}));
}

TEST_F(ServiceClient, AMaximumAgeOfZeroOrNoneAlwaysAsksTheService) {
  // Absent, zero and null must mean the same. The first round leaves a stored copy behind, so a
  // later round would answer "cache" if its age were taken as unlimited.
  for (const json& args : {json{{"path", "/api/trending"}}, json{{"path", "/api/trending"}, {"maxAgeSec", 0}},
                           json{{"path", "/api/trending"}, {"maxAgeSec", nullptr}}}) {
    auto answer = app().call("api_get", args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["source"], "live") << args;
  }
  EXPECT_EQ(requests_to("/api/trending"), 3);
}

TEST_F(ServiceClient, AnEntryExactlyAsOldAsTheMaximumAgeIsNotFresh) {
  const auto now = ferrow_core::now_ms();
  // By the time the client compares, this entry is at least 60,000 ms old, so it is refused only
  // if the age must be strictly below the maximum.
  app().db().cache_put(url("/api/trending"), R"({"results":[]})", now - 60'000);
  EXPECT_EQ(fetch("/api/trending", 60s)->source, "live");
  // The live answer has just replaced the row, so an aged one is put back. The clock is read again
  // because the fetch took time; 59 s leaves one second of slack.
  app().db().cache_put(url("/api/trending"), R"({"results":[]})", ferrow_core::now_ms() - 59'000);
  EXPECT_EQ(fetch("/api/trending", 60s)->source, "cache");
}

TEST_F(ServiceClient, PathsOffTheServiceAreRefused) {
  const auto base = server().base();
  const std::string refused = "URL not allowed: only " + base + " is reachable";
  // Each pair is an input and the URL it must give; an empty second member marks a refusal. A bare
  // prefix test would let the base followed by "9" or ".evil.example" through, so what follows the
  // base has to be nothing, a path or a query.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/api/trending", base + "/api/trending"},
      {base + "/api/trending", base + "/api/trending"},
      {base, base},
      {base + "?x=1", base + "?x=1"},
      {"api/trending", ""},
      {"", ""},
      {base + "9/api/trending", ""},  // a host that only begins like the base
      {base + ".evil.example/x", ""},
      {"https://example.com/api/trending", ""},
  };
  for (const auto& [path, expected] : cases) {
    auto url = http().url_for(path);
    if (expected.empty()) {
      ASSERT_FALSE(url) << path;
      EXPECT_EQ(url.error(), refused);
    } else {
      ASSERT_TRUE(url) << path;
      EXPECT_EQ(*url, expected);
    }
  }
  auto answer = app().call("api_get", {{"path", "api/trending"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), refused);
  // The refusal comes before any connection is made, so the service has seen nothing.
  EXPECT_EQ(request_log().size(), 0u);
}

TEST_F(ServiceClient, ABaseWithTrailingSlashesGivesTheSameUrls) {
  auto http = ferrow_core::Http::create(server().base() + "///", "0.2.3", nullptr);
  ASSERT_TRUE(http);
  // Every trailing slash has to go: with the three kept, the joined URL would read
  // "////api/trending" after the port.
  EXPECT_EQ(*(*http)->url_for("/api/trending"), server().base() + "/api/trending");
  EXPECT_EQ((*http)->join_url("/extension"), server().base() + "/extension");
}

TEST_F(ServiceClient, NetworkFailureFallsBackToTheStoredCopyAndGoesOfflineOnce) {
  // Stores the copy that the failing fetches below fall back to.
  ASSERT_TRUE(fetch("/api/trending"));
  const auto stored_at = app().db().cache_get(url("/api/trending"))->fetched_at;
  // No count is given, so the fault stays armed for all sixteen fetches and still covers this path
  // at the end of the test.
  fault({{"path", "/api/trending"}, {"close", true}});
  std::vector<std::future<tl::expected<ferrow_core::FetchResult, std::string>>> fetches;
  // The threads race to notice the failure, and only one of them may announce it. The async policy
  // matters: a deferred call would run inside get(), one after another, without a race.
  for (int i = 0; i < 16; ++i) fetches.push_back(std::async(std::launch::async, [&] { return fetch("/api/trending"); }));
  for (auto& f : fetches) {
    auto result = f.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->source, "stale");
    EXPECT_EQ(result->fetched_at, stored_at);
  }
  EXPECT_EQ(events("net-state"), std::vector<json>{json({{"offline", true}})});

  // A fresh hit while offline changes nothing; the first live answer announces the way back.
  EXPECT_EQ(fetch("/api/trending", 3600s)->source, "cache");
  EXPECT_EQ(events("net-state").size(), 1u);
  // Other paths are used because /api/trending is still broken. The second live answer shows that
  // the return is announced once, not per request.
  ASSERT_TRUE(app().call("api_get", {{"path", "/api/title/movie/101"}}).has_value());
  ASSERT_TRUE(app().call("api_get", {{"path", "/api/title/movie/103"}}).has_value());
  EXPECT_EQ(events("net-state"), (std::vector<json>{json({{"offline", true}}), json({{"offline", false}})}));
}

TEST_F(ServiceClient, NetworkFailureWithoutAStoredCopyIsANetworkError) {
  // A separate client has an offline flag of its own, which is why the check below asks this one
  // and not http().
  auto http = ferrow_core::Http::create("https://127.0.0.1:1", "0.2.3", &app().app());  // nothing listens there
  ASSERT_TRUE(http);
  auto result = (*http)->fetch_cached(app().db(), "/api/trending", 0s);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("network error: ")) << result.error();
  EXPECT_TRUE((*http)->offline());
}

TEST_F(ServiceClient, ABodyCutHalfwayIsAnErrorWithoutFallback) {
  // A copy is stored first, so the failure below shows that it was deliberately passed over. A
  // service that sent half a body was reached, so this counts neither as a network error nor as
  // being offline.
  ASSERT_TRUE(fetch("/api/trending"));
  fault({{"path", "/api/trending"}, {"cut", true}});
  auto result = fetch("/api/trending");
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().starts_with("network error")) << result.error();
  EXPECT_TRUE(events("net-state").empty());
  EXPECT_FALSE(http().offline());
}

TEST_F(ServiceClient, AnErrorStatusUsesTheStoredCopyOrReportsTheStartOfTheBody) {
  // 300 characters, most of them two bytes long: the text keeps 200 characters, not 200 bytes.
  std::string body;
  // Each round adds two characters in three bytes, so 150 rounds make 300 characters in 450 bytes.
  // A cut at 200 bytes would keep only 133 characters, where the expected text holds 200
  // characters in 300 bytes.
  for (int i = 0; i < 150; ++i) body += "\xC3\xA9x";
  fault({{"path", "/api/title/movie/101"}, {"status", 503}, {"body", body}});
  auto result = fetch("/api/title/movie/101");
  ASSERT_FALSE(result);
  std::string first_200;
  for (int i = 0; i < 100; ++i) first_200 += "\xC3\xA9x";
  EXPECT_EQ(result.error(), "HTTP 503 for " + url("/api/title/movie/101") + ": " + first_200);

  // The time 1234 is far in the past and easy to recognise, so finding it in the result proves
  // that the row came from here.
  app().db().cache_put(url("/api/title/movie/101"), R"({"id":101})", 1234);
  result = fetch("/api/title/movie/101");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->source, "stale");
  EXPECT_EQ(result->fetched_at, 1234);
  // An error status is still an answer, so falling back to the copy does not mean going offline.
  EXPECT_TRUE(events("net-state").empty());
}

TEST_F(ServiceClient, ASuccessThatIsNotJsonIsAnErrorAndIsNotStored) {
  fault({{"path", "/api/trending"}, {"notJson", true}});
  auto result = fetch("/api/trending");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("parse error"), std::string::npos) << result.error();
  // The body has to be parsed before it is stored; otherwise the broken text would be served as a
  // fallback later.
  EXPECT_EQ(app().db().cache_get(url("/api/trending")), std::nullopt);
  EXPECT_TRUE(events("net-state").empty());
}

// The highest resident memory of this process so far, in MiB.
long peak_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The kernel gives this line in kB: "VmHWM:  51200 kB" yields 50. The number parser skips the
    // leading blanks and stops at the unit.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

TEST_F(ServiceClient, AnAnswerLongerThanTheCapFailsAndIsNeverStored) {
  // The peak does not fall when memory is freed, so only the difference from this earlier reading
  // says anything about the fetches.
  const auto before = peak_mib();
  // Under a sanitizer the stand-in takes so long to make 50 MB that the client's time-out comes
  // before the answer; just over the cap shows the same there.
  const int pad_bytes = test_support::sanitized_build ? 9 * 1024 * 1024 : 50 * 1024 * 1024;
  fault({{"path", "/api/trending"}, {"padBytes", pad_bytes}});
  auto result = fetch("/api/trending");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the service's answer is longer than 8 MB");
  EXPECT_EQ(app().db().cache_get(url("/api/trending")), std::nullopt);

  // With a copy in place, an oversized answer still fails instead of falling back, and the stored
  // row must survive it unchanged.
  app().db().cache_put(url("/api/trending"), R"({"results":[]})", 1234);
  result = fetch("/api/trending");
  ASSERT_FALSE(result);
  EXPECT_EQ(app().db().cache_get(url("/api/trending"))->body, R"({"results":[]})");
  const auto growth = peak_mib() - before;
  std::cout << "peak memory growth over two answers of " << pad_bytes / (1024 * 1024) << " MB: " << growth << " MiB\n";
  // Holding even one whole 50 MB answer would go past 40 MiB, so the client has to stop reading
  // near the cap. A sanitizer's own memory would blur the figure, so it is not checked there.
  if (!test_support::sanitized_build) EXPECT_LT(growth, 40);

  // Just under the cap is fine.
  fault({{"path", "/api/trending"}, {"padBytes", 8 * 1024 * 1024 - 64 * 1024}});
  // The padding is 8,323,072 bytes, which leaves 64 KiB below the cap for the rest of the
  // document.
  result = fetch("/api/trending");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->source, "live");
}

TEST_F(ServiceClient, DeepNestingFromTheServiceIsRefusedNotFollowed) {
  // The brackets balance and take only 200,000 bytes, so neither the syntax nor the size cap can
  // be the reason for the refusal. Following 100,000 levels by recursion could exhaust the stack.
  fault({{"path", "/api/trending"}, {"body", std::string(100000, '[') + std::string(100000, ']')}});
  auto result = fetch("/api/trending");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the JSON nests deeper than 256 levels");
  EXPECT_EQ(app().db().cache_get(url("/api/trending")), std::nullopt);
}

TEST_F(ServiceClient, BytesThatAreNotUtf8AreReplacedAndStoredAsRead) {
  fault({{"path", "/api/trending"}, {"nonUtf8", true}});
  auto result = fetch("/api/trending");
  ASSERT_TRUE(result) << result.error();
  const auto title = result->data["results"][0]["title"].get<std::string>();
  // These three bytes are U+FFFD, the Unicode replacement character, in UTF-8.
  EXPECT_NE(title.find("\xEF\xBF\xBD"), std::string::npos) << title;
  const auto stored = app().db().cache_get(url("/api/trending"));
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->body.find("\xEF\xBF\xBD"), std::string::npos);
  // The stored text already holds the replacements, so a later read from the cache gives the same
  // data as the live answer did.
  EXPECT_EQ(json::parse(stored->body), result->data);
}

TEST_F(ServiceClient, ObjectsKeepTheLastOfARepeatedNameInByteOrder) {
  // The name "b" comes twice, and 3 wins over 1. Byte order puts upper-case "B" (0x42) before "a"
  // (0x61), and the nested object is sorted as well.
  const std::string body = R"({"b":1,"a":2,"B":0,"b":3,"results":[{"z":1,"y":2}]})";
  fault({{"path", "/api/trending"}, {"status", 200}, {"body", body}});
  auto answer = app().call("api_get", {{"path", "/api/trending"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["data"].dump(), R"({"B":0,"a":2,"b":3,"results":[{"y":2,"z":1}]})");
  // The stored body is the text exactly as received.
  EXPECT_EQ(app().db().cache_get(url("/api/trending"))->body, body);
}

TEST_F(ServiceClient, SequentialFetchesReuseOneTlsConnection) {
  // Opens the connection before the first reading, so that its handshake is not counted against
  // the ten fetches that follow.
  ASSERT_TRUE(fetch("/api/trending"));
  const int before = counters()["tlsConnections"];
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(fetch("/api/trending"));
  // The control client above costs one handshake of its own.
  EXPECT_EQ(counters()["tlsConnections"].get<int>() - before, 1);
  EXPECT_GE(requests_to("/api/trending"), 11);
}

TEST_F(ServiceClient, QueriesAreCachedSeparatelyAndSentAsWritten) {
  // The escapes must stay as they are: %26 decoded to "&" would end the value of q and start
  // another parameter.
  ASSERT_TRUE(fetch("/api/search?q=salt%20%26%20ember"));
  ASSERT_TRUE(fetch("/api/search?q=quiet"));
  EXPECT_TRUE(app().db().cache_get(url("/api/search?q=salt%20%26%20ember")));
  EXPECT_TRUE(app().db().cache_get(url("/api/search?q=quiet")));
  const auto log = request_log();
  EXPECT_NE(std::find(log.begin(), log.end(), "/api/search?q=salt%20%26%20ember"), log.end());
}

TEST_F(ServiceClient, TheTotalTimeOutEndsASilentService) {
  // The same client with a short time-out, against a service that answers later than that.
  auto http = ferrow_core::Http::create(server().base(), "0.2.3", &app().app(),
                                        {.timeout = 500ms, .extra_ca_pem = ferrow_core::find_service({}, "").ca_pem});
  ASSERT_TRUE(http);
  // The count limits the delay to a single request. Three seconds against a time-out of half a
  // second leaves a wide margin on a slow machine.
  fault({{"path", "/api/trending"}, {"delayMs", 3000}, {"count", 1}});
  const auto start = std::chrono::steady_clock::now();
  auto result = (*http)->fetch_cached(app().db(), "/api/trending", 0s);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("network error: ")) << result.error();
  // Not a speed check: only that the client gave up on its own before the service answered.
  EXPECT_LT(waited, 3s);
}

TEST_F(ServiceClient, AServiceSignedByAnAuthorityNobodyTrustsIsRefused) {
  // Its own throw-away authority, which neither the system nor FERROW_CA_FILE holds.
  standin_test::StandinProcess stranger;
  auto http = ferrow_core::Http::create(stranger.base(), "0.2.3", nullptr);
  ASSERT_TRUE(http);
  // Calls get directly, past the cache and the database, so no stored copy can hide the refusal.
  auto answer = (*http)->get(stranger.base() + "/api/trending");
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().message.find("certificate"), std::string::npos) << answer.error().message;
  // The trusted one still answers through the same kind of client.
  ASSERT_TRUE(fetch("/api/trending"));
}

// A folder counts when it holds a file named with eight lower-case hex digits, a dot and a number,
// the layout OpenSSL looks up by subject hash. The refused names each miss one part: upper case, a
// suffix that is no number, seven digits, no dot, or a "g" that is no hex digit.
TEST(AuthorityFolder, OnlyAFolderIndexedBySubjectHashIsUsed) {
  const auto root = std::filesystem::temp_directory_path() / ("authorities-" + std::to_string(::getpid()));
  struct Case {
    std::vector<std::string> files;
    bool used;
  };
  const std::vector<Case> cases = {
      {{"ca-certificates.crt", "9d3a2b1c.0"}, true},
      {{"0123abcd.12"}, true},
      {{}, false},
      {{"ca-certificates.crt", "README"}, false},
      {{"9D3A2B1C.0", "9d3a2b1c.pem", "9d3a2b1.0", "9d3a2b1cx0", "9d3a2g1c.0"}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto folder = root / std::to_string(i);
    std::filesystem::create_directories(folder);
    // The content is no certificate, so the decision rests on file names alone.
    for (const auto& name : cases[i].files) std::ofstream(folder / name) << "x";
    EXPECT_EQ(ferrow_core::indexed_authority_folder(folder), cases[i].used ? folder.string() : "") << "case " << i;
  }
  // A folder that does not exist gives the same empty result as an unsuitable one.
  EXPECT_EQ(ferrow_core::indexed_authority_folder(root / "missing"), "");
  std::filesystem::remove_all(root);
}

}  // namespace
