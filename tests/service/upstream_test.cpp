// The upstream client against loopback fakes: the memory cache, shared fetches, the request budget,
// 429 back-off, the failures each answer becomes, the key kept out of the log, streams, and TLS
// with the tests' own authority.
#include "service/upstream/upstream.hpp"

#include <stdlib.h>  // mkdtemp

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "service/upstream/answer_cache.hpp"
#include "tests/service/fake_upstream.hpp"

namespace {

using duskreel_service::make_upstream;
using duskreel_service::UpstreamOptions;
using duskreel_test::FakeUpstream;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A call with {} as the body sends the JSON text null, since an empty brace list makes a null json
// value. That still parses, so handlers which don't care about the content use it for a successful
// answer.
void answer_json(httplib::Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Whatever is not set here keeps its default. A test changes further fields on the returned copy
// before it calls make_upstream, and the name given here is what error messages begin with.
UpstreamOptions options_for(const FakeUpstream& fake, std::string name = "TMDB") {
  UpstreamOptions options;
  options.name = std::move(name);
  options.base = fake.base();
  return options;
}

// The cast drops the fraction, so 199.9 ms reads as 199. Lower bounds in the tests are set
// somewhat below the exact wait for this and for timer slack.
long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Everything spdlog writes while it lives, at every level.
class LogCapture {
 public:
  // The old default logger is saved in the initializer, before the body replaces it. The
  // replacement holds for the whole process, so a test must create the capture before the code
  // whose log it wants to read.
  LogCapture() : previous_(spdlog::default_logger()) {
    // The sink keeps a reference to text_, not a copy, so the logger must not be used after this
    // object is gone.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text_);
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    // A new spdlog logger starts at info, which would drop debug and trace records before they
    // reach the sink.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  // The destructor body runs before the members are destroyed, so the default logger stops
  // pointing at text_ while text_ still exists.
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  // Flushes through the default logger, which is the capture as long as no one else replaces it,
  // then returns a copy of the text so far.
  std::string text() {
    spdlog::default_logger()->flush();
    return text_.str();
  }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::ostringstream text_;
};

// The handler puts a running number into its answer, so the number shows which fetch an answer
// came from: a repeated 1 means memory, a 2 means a second request. The fake's own count confirms
// it from the other side.
TEST(Upstream, AnswersFromMemoryWithinMaxAgeAndAsksAgainAfter) {
  // Atomic because the handler runs on the fake's thread. It is declared before the fake, so it
  // outlives the server that refers to it.
  std::atomic<int> served{0};
  FakeUpstream fake;
  fake.get("/3/movie/7", [&](const httplib::Request&, httplib::Response& res) {
    answer_json(res, {{"id", 7}, {"served", ++served}});
  });
  auto upstream = make_upstream(options_for(fake));

  auto first = upstream->get_json("/3/movie/7", 1s);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)["served"], 1);
  auto second = upstream->get_json("/3/movie/7", 1s);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ((*second)["served"], 1);
  EXPECT_EQ(fake.count("/3/movie/7"), 1);

  // Goes 100 ms past the max age of 1 s, so the kept answer is too old for the third call.
  std::this_thread::sleep_for(1100ms);
  auto third = upstream->get_json("/3/movie/7", 1s);
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_EQ((*third)["served"], 2);
  EXPECT_EQ(fake.count("/3/movie/7"), 2);

  // max_age 0: always asked.
  auto fresh = upstream->get_json("/3/movie/7", 0s);
  ASSERT_TRUE(fresh) << fresh.error().message;
  // The third answer was only just fetched, so a 3 here shows that even a very recent one is
  // passed over.
  EXPECT_EQ((*fresh)["served"], 3);
  // The query is part of what is kept: another query is another answer.
  fake.get("/3/search/multi", [&](const httplib::Request& req, httplib::Response& res) {
    answer_json(res, {{"q", req.get_param_value("query")}});
  });
  auto a = upstream->get_json("/3/search/multi?query=a", 1h);
  auto b = upstream->get_json("/3/search/multi?query=b", 1h);
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)["q"], "a");
  EXPECT_EQ((*b)["q"], "b");
  // The fake counts by path without the query, so both searches add to the same number.
  EXPECT_EQ(fake.count("/3/search/multi"), 2);
}

TEST(AnswerCache, StaysWithinItsBoundsDroppingTheLeastRecentlyUsed) {
  using duskreel_service::upstream::Answer;
  using duskreel_service::upstream::AnswerCache;
  // Room for 3 entries and 1000 bytes. A single answer may take at most a quarter of the bytes,
  // here 250, to be kept.
  AnswerCache cache(3, 1000);
  int fetches = 0;
  // The callback runs on a miss alone, so fetches counts misses. The size is whatever the test
  // says, unrelated to the short JSON value, which lets small strings stand for large answers.
  auto get = [&](const std::string& key, std::size_t bytes) {
    return cache.answer(key, 1h, [&]() -> duskreel_service::upstream::Fetched {
      ++fetches;
      return Answer{std::make_shared<const json>(key), bytes};
    });
  };
  get("a", 100);
  get("b", 100);
  get("c", 100);
  get("a", 100);  // kept, and now the most recent
  // The misses were a, b and c; the second a was a hit. From least to most recently used the order
  // is now b, c, a.
  EXPECT_EQ(fetches, 3);
  get("d", 100);  // over the count: b, the least recently used, goes
  // Fetch 4 brought in d and pushed out b, leaving c, a, d.
  EXPECT_EQ(cache.entries(), 3u);
  get("a", 100);
  get("b", 100);
  // a was still there and b had to be fetched again as number 5. Had the cache dropped the oldest
  // insertion instead of the least recently used, a would have been missing too.
  EXPECT_EQ(fetches, 5);

  get("e", 240);  // over the bytes: the oldest go until it fits
  get("f", 240);
  EXPECT_LE(cache.bytes(), 1000u);
  EXPECT_LE(cache.entries(), 3u);
  get("huge", 600);  // more than a quarter of the bound: answered, not kept
  // e was fetch 6, f was 7 and huge is 8.
  EXPECT_EQ(fetches, 8);
  get("huge", 600);
  // The same key is fetched a second time, which shows that the 600-byte answer was handed over
  // without being stored.
  EXPECT_EQ(fetches, 9);
}

TEST(Upstream, IdenticalRequestsUnderWayShareOneFetch) {
  std::atomic<bool> release{false};
  FakeUpstream fake;
  fake.get("/3/tv/5", [&](const httplib::Request&, httplib::Response& res) {
    // Holds the answer back until the test releases it, for at most 500 x 10 ms = 5 s, so a test
    // that goes wrong does not leave the server thread waiting for good.
    for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(10ms);
    answer_json(res, {{"id", 5}});
  });
  auto upstream = make_upstream(options_for(fake));

  duskreel_service::Result<json> first, second;
  std::thread a([&] { first = upstream->get_json("/3/tv/5", 1h); });
  // Without this wait the second thread might ask first, or both might start before either fetch
  // is under way, and the order would be left to chance.
  ASSERT_TRUE(fake.wait_for("/3/tv/5", 1));  // the first is being answered
  // A max age of 0 refuses kept answers but still joins a fetch that has not finished, since that
  // answer will be new anyway.
  std::thread b([&] { second = upstream->get_json("/3/tv/5", 0s); });
  // Nothing signals that the second call has joined, so it gets time to do so. If it sent its own
  // request instead, the count below would be 2.
  std::this_thread::sleep_for(200ms);  // the second waits for it
  release = true;
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(fake.count("/3/tv/5"), 1);
}

// Like the test above, but the held answer is a 500. Both callers must get the failure from one
// request, with the upstream's 500 turned into a 502.
TEST(Upstream, SharedFetchSharesItsFailureToo) {
  std::atomic<bool> release{false};
  FakeUpstream fake;
  fake.get("/3/tv/6", [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(10ms);
    answer_json(res, {{"status_message", "broken"}}, 500);
  });
  auto upstream = make_upstream(options_for(fake));
  duskreel_service::Result<json> first, second;
  std::thread a([&] { first = upstream->get_json("/3/tv/6", 1h); });
  ASSERT_TRUE(fake.wait_for("/3/tv/6", 1));
  std::thread b([&] { second = upstream->get_json("/3/tv/6", 1h); });
  std::this_thread::sleep_for(200ms);
  // The flag stays true from here on, so the later request for the same path gets its 500 without
  // the handler's wait.
  release = true;
  a.join();
  b.join();
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().status, 502);
  EXPECT_EQ(fake.count("/3/tv/6"), 1);
  // A failure is not kept: the next request asks again.
  EXPECT_FALSE(upstream->get_json("/3/tv/6", 1h));
  // The hour of max age given to the earlier calls did not make the failure stick.
  EXPECT_EQ(fake.count("/3/tv/6"), 2);
}

TEST(Upstream, BudgetDelaysRequestsPastTheBurst) {
  FakeUpstream fake;
  // One pattern serves all the numbered paths, so a test can use a new path for each request and
  // stay clear of the cache. The fake still counts each path by itself.
  fake.get(R"(/n/(\d+))", [](const httplib::Request&, httplib::Response& res) { answer_json(res, {}); });
  auto options = options_for(fake);
  options.requests_per_second = 5;  // one token every 200 ms
  // Requests 1 and 2 use the two stored tokens at once. Request 3 then waits until about 200 ms
  // and request 4 until about 400 ms; the bounds below leave 10 ms of slack.
  options.burst = 2;
  auto upstream = make_upstream(options);

  const auto start = Clock::now();
  ASSERT_TRUE(upstream->get_json("/n/1", 0s));
  ASSERT_TRUE(upstream->get_json("/n/2", 0s));
  EXPECT_LT(ms_since(start), 150);  // the burst
  ASSERT_TRUE(upstream->get_json("/n/3", 0s));
  EXPECT_GE(ms_since(start), 190);  // waited for the next token
  ASSERT_TRUE(upstream->get_json("/n/4", 0s));
  EXPECT_GE(ms_since(start), 390);
  // Answers from memory take no token.
  const auto cached_start = Clock::now();
  // /n/4 was last fetched with a max age of 0 and is found here all the same, so that value limits
  // what a caller accepts, not what is stored. The bucket is empty at this point, so even one real
  // request would take about 200 ms and break the bound.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(upstream->get_json("/n/4", 1h));
  EXPECT_LT(ms_since(cached_start), 150);
}

TEST(Upstream, BudgetFailsAtTheDeadline) {
  FakeUpstream fake;
  fake.get(R"(/n/(\d+))", [](const httplib::Request&, httplib::Response& res) { answer_json(res, {}); });
  auto options = options_for(fake);
  options.requests_per_second = 2;  // one token every 500 ms
  options.burst = 1;
  auto upstream = make_upstream(options);

  // Uses up the single token, so the next one is about 500 ms away when the clock starts below.
  ASSERT_TRUE(upstream->get_json("/n/1", 0s));
  const auto start = Clock::now();
  // The token is due some 400 ms after this deadline, so the call can tell at once that waiting is
  // useless.
  auto refused = upstream->get_json("/n/2", 0s, Clock::now() + 100ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 503);
  EXPECT_EQ(refused.error().message, "TMDB is over its request budget");
  EXPECT_LT(ms_since(start), 100);  // no wait for a token that cannot come in time
  // The refusal happens before anything is sent.
  EXPECT_EQ(fake.count("/n/2"), 0);

  // A deadline the next token meets: the request waits for it.
  auto waited = upstream->get_json("/n/3", 0s, Clock::now() + 2s);
  ASSERT_TRUE(waited) << waited.error().message;
  // The wait should be close to 500 ms; 400 allows for the time between taking the first token and
  // reading the clock.
  EXPECT_GE(ms_since(start), 400);
}

TEST(Upstream, WithoutDeadlineBudgetWaitsNoLongerThanTheTimeout) {
  FakeUpstream fake;
  fake.get(R"(/n/(\d+))", [](const httplib::Request&, httplib::Response& res) { answer_json(res, {}); });
  auto options = options_for(fake);
  options.requests_per_second = 0.5;  // one token every 2 s
  options.burst = 1;
  // With no deadline passed, the timeout takes its place as the longest wait: 300 ms is less than
  // the 2 s to the next token, so the second request is refused.
  options.timeout = 300ms;
  auto upstream = make_upstream(options);
  ASSERT_TRUE(upstream->get_json("/n/1", 0s));
  auto refused = upstream->get_json("/n/2", 0s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 503);
}

// The client itself repeats a request answered with 429, so the caller sees just a slower success.
// The pause belongs to the upstream as a whole, which is why a request for another path is held
// back too.
TEST(Upstream, TooManyRequestsPausesTheUpstreamThenSucceeds) {
  std::atomic<int> asked{0};
  FakeUpstream fake;
  fake.get("/3/trending/all/week", [&](const httplib::Request&, httplib::Response& res) {
    // Only the first request is turned away; the repeat after the pause gets the real answer.
    if (++asked == 1) {
      res.set_header("Retry-After", "1");
      answer_json(res, {{"status_message", "slow down"}}, 429);
      return;
    }
    answer_json(res, {{"results", json::array()}});
  });
  fake.get("/other", [](const httplib::Request&, httplib::Response& res) { answer_json(res, {}); });
  auto options = options_for(fake);
  // Must be longer than the 1 s pause, because the request in the thread has no deadline of its
  // own and would otherwise give up instead of waiting.
  options.timeout = 3s;
  auto upstream = make_upstream(options);

  const auto start = Clock::now();
  duskreel_service::Result<json> answer;
  std::thread a([&] { answer = upstream->get_json("/3/trending/all/week", 1h); });
  ASSERT_TRUE(fake.wait_for("/3/trending/all/week", 1));
  std::this_thread::sleep_for(200ms);  // the 429 has arrived: the whole upstream waits
  // About 800 ms of the pause are left and the deadline is 200 ms away, so this fails without
  // reaching the fake.
  auto during = upstream->get_json("/other", 0s, Clock::now() + 200ms);
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().status, 503);
  EXPECT_EQ(fake.count("/other"), 0);
  a.join();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_GE(ms_since(start), 900);
  // The refused request and its repeat.
  EXPECT_EQ(fake.count("/3/trending/all/week"), 2);
  // After the pause the upstream answers again.
  EXPECT_TRUE(upstream->get_json("/other", 0s, Clock::now() + 1s));
}

// Covers the two ways a 429 becomes an error: a named pause that is longer than the caller can
// wait, and an answer that names no pause. Both give 503, with the reason in brackets.
TEST(Upstream, TooManyRequestsFailsWhenThePauseOutlastsTheDeadline) {
  FakeUpstream fake;
  fake.get("/long", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Retry-After", "30");
    answer_json(res, {}, 429);
  });
  fake.get("/bare", [](const httplib::Request&, httplib::Response& res) { answer_json(res, {}, 429); });
  auto upstream = make_upstream(options_for(fake, "SearXNG"));
  const auto start = Clock::now();
  // A 30 s pause cannot end within 1 s, so the call returns right after the first answer instead
  // of using up its deadline.
  auto long_pause = upstream->get_json("/long", 0s, Clock::now() + 1s);
  ASSERT_FALSE(long_pause);
  EXPECT_EQ(long_pause.error().status, 503);
  EXPECT_EQ(long_pause.error().message, "SearXNG is over its request budget (it asked to wait 30 s)");
  EXPECT_LT(ms_since(start), 900);
  EXPECT_EQ(fake.count("/long"), 1);

  // A new upstream is needed, since the first is still within its 30 s pause and would refuse
  // /bare without asking. Pauses are held by the upstream object, not shared between two with the
  // same name.
  auto other = make_upstream(options_for(fake, "SearXNG"));
  auto bare = other->get_json("/bare", 0s);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().status, 503);
  EXPECT_EQ(bare.error().message, "SearXNG is over its request budget (it answered 429)");
  // With no Retry-After header the request is not repeated.
  EXPECT_EQ(fake.count("/bare"), 1);
}

// Runs each kind of bad answer through one upstream and compares the status and text the caller
// gets. Error details are picked from status_message, from error.message or from error as a plain
// string; where none is found, the text ends without a colon.
TEST(Upstream, FailuresMapToStatusesAndTexts) {
  FakeUpstream fake;
  fake.get("/401", [](const httplib::Request&, httplib::Response& res) {
    answer_json(res, {{"status_code", 7}, {"status_message", "Invalid API key: You must be granted a valid key."}}, 401);
  });
  fake.get("/403", [](const httplib::Request&, httplib::Response& res) { res.status = 403; });
  fake.get("/404", [](const httplib::Request&, httplib::Response& res) { answer_json(res, {{"status_code", 34}}, 404); });
  fake.get("/500", [](const httplib::Request&, httplib::Response& res) {
    // The line break in the message must come out as a space, so that the error stays on one line.
    answer_json(res, {{"error", {{"message", "database\nis down"}}}}, 500);
  });
  fake.get("/503", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    // A body that is not JSON adds nothing to the text: the page's words do not show up in the
    // expected message.
    res.set_content("<html>Service Unavailable</html>", "text/html");
  });
  // Redirects are not followed, so the 302 itself is the failure and /elsewhere needs no handler.
  fake.get("/302", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/elsewhere"); });
  fake.get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1s);
    answer_json(res, {});
  });
  fake.get("/html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>hello</title>", "text/html");
  });
  // Success with an empty body still fails, because nothing can be parsed from it.
  fake.get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  fake.get("/big", [](const httplib::Request&, httplib::Response& res) {
    answer_json(res, {{"text", std::string(4096, 'x')}});
  });
  fake.get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
    // A chunked answer announces no length, so the limit has to be applied while the bytes arrive.
    // The body is 1 + 10 x 503 + 2 = 5033 bytes, against a limit of 1024.
    res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) sink.write("[", 1);
      const std::string piece = "\"" + std::string(500, 'y') + "\",";
      for (int i = 0; i < 10; ++i)
        if (!sink.write(piece.data(), piece.size())) return false;
      // The closing 0 follows the last comma and makes the whole array valid JSON, so size is the
      // sole reason for this answer to fail.
      sink.write("0]", 2);
      sink.done();
      return true;
    });
  });
  auto options = options_for(fake);
  options.timeout = 300ms;
  options.max_body = 1024;
  auto upstream = make_upstream(options);

  struct Case {
    std::string path;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/401", 502, "TMDB refused the key: Invalid API key: You must be granted a valid key."},
      {"/403", 502, "TMDB refused the key"},
      {"/404", 404, "TMDB has no such item"},
      {"/500", 502, "TMDB answered 500: database is down"},
      {"/503", 502, "TMDB answered 503"},
      {"/302", 502, "TMDB answered 302"},
      {"/slow", 504, "TMDB did not answer ("},
      {"/html", 502, "TMDB answered something that is not JSON"},
      {"/empty", 502, "TMDB answered something that is not JSON"},
      {"/big", 502, "TMDB answered more than 1 KB"},
      {"/big-chunked", 502, "TMDB answered more than 1 KB"},
  };
  for (const auto& c : cases) {
    auto answer = upstream->get_json(c.path, 1h);
    ASSERT_FALSE(answer) << c.path;
    EXPECT_EQ(answer.error().status, c.status) << c.path;
    // An expected text ending in an open bracket is matched as a prefix, because what follows is a
    // detail not fixed here. The others must also match in full, which the next check does.
    EXPECT_EQ(answer.error().message.substr(0, c.message.size()), c.message) << c.path << ": " << answer.error().message;
    if (c.message.back() != '(') {
      EXPECT_EQ(answer.error().message, c.message) << c.path;
    }
  }

  // Nobody listening.
  std::string closed_base;
  {
    // The fake takes a port and gives it up when the block ends, which leaves an address that was
    // valid a moment ago and now has no listener.
    FakeUpstream gone;
    closed_base = gone.base();
  }
  auto nobody = options;
  nobody.base = closed_base;
  auto refused = make_upstream(nobody)->get_json("/x", 0s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 504);
  EXPECT_TRUE(refused.error().message.starts_with("TMDB did not answer (")) << refused.error().message;

  // post_json maps the same way.
  fake.post("/v1/401", [](const httplib::Request&, httplib::Response& res) { answer_json(res, {{"error", "no key"}}, 401); });
  auto post = upstream->post_json("/v1/401", {{"a", 1}});
  ASSERT_FALSE(post);
  EXPECT_EQ(post.error().status, 502);
  EXPECT_EQ(post.error().message, "TMDB refused the key: no key");
}

// A bad base address does not make make_upstream fail; it shows up as a 503 on the first request.
// A 504 therefore means that the address passed the check and the connection was tried.
TEST(Upstream, BaseAddressesAreChecked) {
  auto failure_of = [](const std::string& base) {
    UpstreamOptions options;
    options.name = "SearXNG";
    options.base = base;
    options.timeout = 300ms;
    auto answer = make_upstream(options)->get_json("/search?q=x&format=json", 0s);
    // A success is turned into a failure with status 200, so that an address wrongly let through
    // shows up as a plain mismatch below.
    return answer ? duskreel_service::Failure{200, ""} : answer.error();
  };
  // Among these, 127.0.0.1.example.com is a host name that merely begins like a loopback address,
  // so comparing prefixes would not be enough. Private network addresses do not count as loopback,
  // and a user and password in the address are refused even with https.
  for (const std::string base : {"http://example.com", "http://10.0.0.2:8888", "http://127.0.0.1.example.com",
                                 "ftp://127.0.0.1", "https://user:pw@example.com", "not an address", ""}) {
    const auto f = failure_of(base);
    EXPECT_EQ(f.status, 503) << base;
    EXPECT_TRUE(f.message.starts_with("SearXNG is not set up right: ")) << base << ": " << f.message;
  }
  EXPECT_NE(failure_of("http://example.com").message.find("plain http:// is allowed only for loopback"),
            std::string::npos);
  // Loopback addresses may be plain http (nobody listens on these ports: the request is tried).
  std::string closed_base;
  {
    FakeUpstream gone;
    closed_base = gone.base();
  }
  // Keeps the colon with the port, for example :4242, ready to be joined to other host spellings.
  const auto port = closed_base.substr(closed_base.rfind(':'));
  for (const std::string& base : {"http://127.0.0.1" + port, "http://localhost" + port, "http://[::1]" + port,
                                 "http://127.0.0.1" + port + "/searx/"}) {
    EXPECT_EQ(failure_of(base).status, 504) << base;
  }
  // A path prefix in the base is kept.
  FakeUpstream fake;
  fake.get("/searx/search", [](const httplib::Request&, httplib::Response& res) { answer_json(res, {}); });
  UpstreamOptions options;
  // The base ends in a slash and the path starts with one; the two must join as /searx/search or
  // the route below would not match.
  options.base = fake.base() + "/searx/";
  EXPECT_TRUE(make_upstream(options)->get_json("/search?q=x", 0s));
  // Paths are expected to be encoded already: a raw space is an error, not something the client
  // repairs.
  auto unencoded = make_upstream(options)->get_json("/search?q=two words", 0s);
  ASSERT_FALSE(unencoded);
  EXPECT_EQ(unencoded.error().status, 502);
}

TEST(Upstream, SendsTheKeyAndNeverLogsIt) {
  const std::string key = "s3cr3t-k3y-0123456789";
  // Created before the upstream so that its records land in the capture.
  LogCapture log;
  FakeUpstream fake;
  fake.get("/3/search/multi", [](const httplib::Request&, httplib::Response& res) {
    answer_json(res, {{"results", json::array()}});
  });
  fake.get("/3/bad", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  fake.post("/v1/chat/completions", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("stream") == "1") {
      res.set_content("data: hi\n\n", "text/event-stream");
    } else {
      answer_json(res, {{"ok", true}});
    }
  });
  auto options = options_for(fake);
  // The line end must be stripped before the key goes into the header, where a newline is not
  // allowed. The exact comparison below checks this.
  options.bearer = key + "\n";  // as a key file ends
  auto upstream = make_upstream(options);

  ASSERT_TRUE(upstream->get_json("/3/search/multi?query=private+words&api_key=other-secret", 0s));
  ASSERT_FALSE(upstream->get_json("/3/bad", 0s));
  ASSERT_TRUE(upstream->post_json("/v1/chat/completions", {{"model", "m"}}));
  ASSERT_TRUE(upstream->post_stream("/v1/chat/completions?stream=1", {{"model", "m"}}, [](std::string_view) { return true; }));

  const auto requests = fake.requests();
  // The calls ran one after another, so the positions are fixed: 0 is the search, 1 the refused
  // request, 2 the JSON post and 3 the stream.
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& req : requests) {
    EXPECT_EQ(req.get_header_value("Authorization"), "Bearer " + key) << req.path;
    EXPECT_TRUE(req.get_header_value("User-Agent").starts_with("duskreel-service/")) << req.get_header_value("User-Agent");
  }
  EXPECT_EQ(requests[0].get_header_value("Accept"), "application/json");
  EXPECT_EQ(requests[2].get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(json::parse(requests[2].body), json({{"model", "m"}}));

  const auto text = log.text();
  // Query names stay readable while their values become an ellipsis. This check and the next also
  // show that the capture works; with an empty log, the searches for secrets would pass without
  // meaning anything.
  EXPECT_NE(text.find("GET /3/search/multi?query=…&api_key=…"), std::string::npos) << text;
  EXPECT_NE(text.find("-> 401"), std::string::npos) << text;
  // Looking for the header's name and scheme as well as the key catches a log line that prints
  // request headers in some altered form.
  for (const std::string& secret : {key, std::string("Bearer"), std::string("Authorization"), std::string("private"),
                                   std::string("other-secret")})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in the log:\n" << text;
}

TEST(Upstream, PostJsonIsNeverCached) {
  FakeUpstream fake;
  fake.post("/v1/chat/completions", [](const httplib::Request& req, httplib::Response& res) {
    answer_json(res, {{"echo", json::parse(req.body)}});
  });
  auto upstream = make_upstream(options_for(fake, "the assistant"));
  // The accented letter checks that text outside ASCII survives the trip there and back.
  const json body = {{"messages", {{{"role", "user"}, {"content", "hé"}}}}};
  for (int i = 0; i < 2; ++i) {
    auto answer = upstream->post_json("/v1/chat/completions", body);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)["echo"], body);
  }
  // The bodies were identical, so a cache keyed by path and body would have stopped at 1.
  EXPECT_EQ(fake.count("/v1/chat/completions"), 2);
}

TEST(Upstream, StreamDeliversPiecesInOrder) {
  const std::vector<std::string> pieces = {"data: {\"a\":1}\n\n", "data: {\"a\":2}\n\n", "data: {\"a\":3}\n\n",
                                           "data: [DONE]\n\n"};
  FakeUpstream fake;
  fake.post("/v1/chat/completions", [pieces](const httplib::Request&, httplib::Response& res) {
    // The provider runs after the handler has returned, so it carries its own copy of the pieces.
    res.set_chunked_content_provider("text/event-stream", [pieces](size_t, httplib::DataSink& sink) {
      for (const auto& piece : pieces) {
        if (!sink.write(piece.data(), piece.size())) return false;
        // The gap gives each piece time to arrive by itself instead of being merged with the next.
        std::this_thread::sleep_for(50ms);
      }
      sink.done();
      return true;
    });
  });
  auto options = options_for(fake, "the assistant");
  options.timeout = 1s;
  auto upstream = make_upstream(options);
  std::vector<std::string> received;
  auto done = upstream->post_stream("/v1/chat/completions", {{"stream", true}}, [&](std::string_view bytes) {
    received.emplace_back(bytes);
    return true;
  });
  ASSERT_TRUE(done) << done.error().message;
  // The pieces are joined before comparing because the network may split or merge them: order and
  // content are promised, boundaries are not.
  std::string all;
  for (const auto& r : received) all += r;
  std::string expected;
  for (const auto& p : pieces) expected += p;
  EXPECT_EQ(all, expected);
  // Two rather than four for the same reason; a client that collected the whole answer first would
  // make a single call.
  EXPECT_GE(received.size(), 2u);  // as they came, not at the end
}

TEST(Upstream, StreamStopsWhenTheReaderSaysSo) {
  std::atomic<int> written{0};
  FakeUpstream fake;
  fake.post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 100; ++i) {
        const std::string piece = fmt::format("data: {}\n\n", i);
        // Writing fails once the client has closed the connection, which ends the loop long before
        // its 100 rounds.
        if (!sink.write(piece.data(), piece.size())) return false;
        ++written;
        std::this_thread::sleep_for(20ms);
      }
      sink.done();
      return true;
    });
  });
  auto upstream = make_upstream(options_for(fake, "the assistant"));
  int calls = 0;
  const auto start = Clock::now();
  auto done = upstream->post_stream("/v1/chat/completions", {{"stream", true}}, [&](std::string_view) {
    ++calls;
    return false;
  });
  // Stopping at the reader's wish counts as success, so a caller cannot tell it from a finished
  // stream by the result.
  EXPECT_TRUE(done) << done.error().message;
  EXPECT_EQ(calls, 1);
  EXPECT_LT(ms_since(start), 1000);  // not the whole 2 s of the answer
  // The server is stopped before the counter is read, so that the handler is not still adding to
  // it.
  fake.stop();
  EXPECT_LT(written.load(), 100);
}

// An error status on a stream is handled as for the other calls: the body goes into the message
// and the reader is not called, so it does not have to tell error text from stream data.
TEST(Upstream, StreamRefusedBeforeTheBodyIsTheUpstreamsError) {
  FakeUpstream fake;
  fake.post("/v1/missing-model", [](const httplib::Request&, httplib::Response& res) {
    answer_json(res, {{"error", {{"message", "model 'x' not found"}, {"type", "invalid_request_error"}}}}, 404);
  });
  fake.post("/v1/busy", [](const httplib::Request&, httplib::Response& res) {
    answer_json(res, {{"error", "server busy"}}, 503);
  });
  fake.post("/v1/key", [](const httplib::Request&, httplib::Response& res) {
    answer_json(res, {{"error", {{"message", "bad key"}}}}, 401);
  });
  auto upstream = make_upstream(options_for(fake, "the assistant"));
  int calls = 0;
  auto on_bytes = [&](std::string_view) {
    ++calls;
    return true;
  };
  auto missing = upstream->post_stream("/v1/missing-model", {}, on_bytes);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 404);
  auto busy = upstream->post_stream("/v1/busy", {}, on_bytes);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().status, 502);
  EXPECT_EQ(busy.error().message, "the assistant answered 503: server busy");
  auto key = upstream->post_stream("/v1/key", {}, on_bytes);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message, "the assistant refused the key: bad key");
  EXPECT_EQ(calls, 0);
}

TEST(Upstream, StreamHasNoOverallTimeoutButAnIdleOne) {
  FakeUpstream fake;
  auto stream = [](std::chrono::milliseconds gap, int count) {
    // Both values are captured by copy, here and in the provider, because the handlers run long
    // after this function has returned.
    return [gap, count](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream", [gap, count](size_t, httplib::DataSink& sink) {
        for (int i = 0; i < count; ++i) {
          // The first piece is sent at once, so any silence the client sees comes between pieces.
          std::this_thread::sleep_for(i == 0 ? 0ms : gap);
          if (!sink.write("data: x\n\n", 9)) return false;
        }
        sink.done();
        return true;
      });
    };
  };
  fake.post("/steady", stream(150ms, 8));  // 1 s in all, never silent for the timeout
  fake.post("/stalls", stream(2500ms, 2));  // silent after the first piece
  auto options = options_for(fake, "the assistant");
  // The steady stream has seven gaps of 150 ms, about 1050 ms in all. That is twice this timeout,
  // yet no single gap comes near it.
  options.timeout = 500ms;
  auto upstream = make_upstream(options);

  std::string steady_bytes;
  auto steady = upstream->post_stream("/steady", {}, [&](std::string_view b) {
    steady_bytes += b;
    return true;
  });
  ASSERT_TRUE(steady) << steady.error().message;
  EXPECT_EQ(steady_bytes.size(), 8u * 9);

  const auto start = Clock::now();
  std::string stalled_bytes;
  auto stalled = upstream->post_stream("/stalls", {}, [&](std::string_view b) {
    stalled_bytes += b;
    return true;
  });
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().status, 504);
  EXPECT_EQ(stalled.error().message, "the assistant did not answer (nothing came for 500 ms)");
  // What came before the silence was already handed over, so a reader must be ready for part of an
  // answer followed by an error.
  EXPECT_EQ(stalled_bytes, "data: x\n\n");
  EXPECT_LT(ms_since(start), 2400);  // before the second piece
}

TEST(Upstream, HttpsWithTheTestsAuthority) {
  std::string dir = (std::filesystem::temp_directory_path() / "upstream-test-XXXXXX").string();
  // mkdtemp writes the final name over the X characters in the string's own buffer, so dir holds
  // the real path afterwards.
  ASSERT_TRUE(mkdtemp(dir.data()));
  // The command is expected to leave server.pem, server.key and ca.pem in the directory; all three
  // are used below.
  const std::string command = std::string(STANDIN_MAKE_CERTS) + " " + dir;
  ASSERT_EQ(std::system(command.c_str()), 0);
  {
    // The inner block ends the server's life before the directory with its certificate is removed.
    FakeUpstream fake(FakeUpstream::Tls{dir + "/server.pem", dir + "/server.key"});
    fake.get("/3/configuration", [](const httplib::Request&, httplib::Response& res) {
      answer_json(res, {{"images", {{"secure_base_url", "https://image.example/"}}}});
    });
    ASSERT_TRUE(fake.base().starts_with("https://"));

    auto options = options_for(fake);
    options.ca_file = dir + "/ca.pem";
    auto trusted = make_upstream(options)->get_json("/3/configuration", 0s);
    ASSERT_TRUE(trusted) << trusted.error().message;
    EXPECT_EQ((*trusted)["images"]["secure_base_url"], "https://image.example/");

    // Without the authority the certificate is not trusted.
    options.ca_file.clear();
    auto untrusted = make_upstream(options)->get_json("/3/configuration", 0s);
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().status, 502);
    EXPECT_TRUE(untrusted.error().message.starts_with("TMDB could not be verified (")) << untrusted.error().message;
    // Still the one request from the trusted case: the handshake failed before a second could be
    // sent.
    EXPECT_EQ(fake.count("/3/configuration"), 1);

    // A file with no certificate is a set-up error.
    options.ca_file = dir + "/missing.pem";
    auto missing = make_upstream(options)->get_json("/3/configuration", 0s);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status, 503);
    EXPECT_NE(missing.error().message.find("missing.pem"), std::string::npos);
  }
  std::error_code ec;
  // The error_code overload does not throw, so a failed clean-up does not fail the test.
  std::filesystem::remove_all(dir, ec);
}

// Eight threads ask for the same 20 items in different orders, which mixes first fetches, joined
// fetches and answers from memory. Each item must be fetched once and each caller must get the
// item it asked for.
TEST(Upstream, ManyThreadsAtOnce) {
  FakeUpstream fake;
  fake.get(R"(/3/tv/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(5ms);
    answer_json(res, {{"id", std::stoi(req.matches[1])}});
  });
  auto options = options_for(fake);
  options.requests_per_second = 1000;
  // The 20 expected fetches fit in the burst, so the budget does not slow the threads down.
  options.burst = 50;
  auto upstream = make_upstream(options);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Forty steps over 20 ids take each thread through all of them twice. The starting points
        // differ: thread 0 begins at 0, thread 1 at 7, thread 2 at 14 and thread 3 at 21 % 20 = 1.
        const int id = (t * 7 + i) % 20;
        auto answer = upstream->get_json(fmt::format("/3/tv/{}", id), 1h);
        // Comparing the id catches answers handed to the wrong caller, which the fetch count alone
        // would miss.
        if (answer && (*answer)["id"] == id) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8 * 40);
  int asked = 0;
  for (int id = 0; id < 20; ++id) asked += fake.count(fmt::format("/3/tv/{}", id));
  EXPECT_EQ(asked, 20);  // each once: kept, or shared while under way
}

}  // namespace
