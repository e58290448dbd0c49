// The contract's routes over parts that fail or answer slowly, as real upstreams do and the demo
// parts never do: failures become their status, and a chat answer streams as it is written.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "service/parts/routes.hpp"

namespace {

using namespace duskreel_service;
using nlohmann::json;
using namespace std::chrono_literals;

// Every read answers `answer`.
struct FixedCatalogue : Catalogue {
  // Set it before the first client() call, which starts the server's thread. The methods ignore
  // their arguments, so a test cannot tell from the answer which of them a route called.
  Result<ojson> answer;
  Result<ojson> trending() override { return answer; }
  Result<ojson> picks(const std::string&, const std::string&) override { return answer; }
  Result<ojson> search(const std::string&) override { return answer; }
  Result<ojson> similar(const TitleId&) override { return answer; }
  Result<ojson> details(const TitleId&) override { return answer; }
  Result<ojson> next_episodes(const std::vector<TitleId>&, std::chrono::steady_clock::time_point) override {
    return answer;
  }
  Result<ojson> suggest_sites(const std::string&) override { return answer; }
  // Not bound to `answer`: /api/about still gets a 200 while every other read of the catalogue
  // fails.
  ojson about() const override { return {{"catalogue", "fixed"}}; }
};

// Both lookups fail, yet source() still gives a name, so /api/about can report `webSource` in the
// same setup.
struct FailingWeb : WebResults {
  Result<ojson> search(const std::string&) override { return failure(502, "SearXNG did not answer"); }
  Result<std::vector<std::string>> suggest(const std::string&) override { return failure(502, "SearXNG did not answer"); }
  std::optional<std::string> source() const override { return "SearXNG"; }
};

// Gives the outcome only, with no text: the error message the table test expects for links comes
// from the routes.
struct BrokenLinks : Links {
  LinkOutcome sync(const std::string&, const nlohmann::json&, ojson&) override { return LinkOutcome::failed; }
  LinkOutcome merge(const std::string&, const std::string&) override { return LinkOutcome::failed; }
  LinkOutcome unlink(const std::string&) override { return LinkOutcome::failed; }
  LinkOutcome connect_browser(const std::string&) override { return LinkOutcome::failed; }
  LinkOutcome add_recent(const std::string&, ojson) override { return LinkOutcome::failed; }
};

using Script = std::function<Result<void>(const std::function<bool(const std::string&)>&)>;

// A script a test sets while the server runs: the lock orders the setting before the server's
// threads run it (the thread checker does not see the request that travels between them).
class LockedScript {
 public:
  LockedScript& operator=(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
    return *this;
  }
  // Returns a copy so that the lock is released before the script runs; a script may wait for
  // seconds, and an assignment would be stuck behind it.
  Script get() const {
    std::lock_guard lock(mutex_);
    return script_;
  }

 private:
  mutable std::mutex mutex_;
  Script script_;
};

struct ScriptedAssistant : Assistant {
  LockedScript script;
  Result<void> answer(const Chat&, const std::function<bool(const std::string&)>& on_delta) override {
    // The copy lives until the call returns. A test must set a script before it posts a chat,
    // since calling an empty std::function throws.
    return script.get()(on_delta);
  }
  ojson suggestions(const Chat&) override { return {{"searches", json::array()}, {"replies", json::array()}}; }
};

// Has the form of a real token, 32 small hex digits, so link requests pass the body check and
// reach BrokenLinks.
const std::string kToken(32, 'a');
const json kChat{{"messages", {{{"role", "user"}, {"content", "Any good?"}}}},
                 {"context", {{"title", "Static"}, {"facts", "Movie"}}}};

class PartsRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default for every test; one that needs a working catalogue overwrites it before calling
    // client().
    catalogue_.answer = failure(503, "TMDB is over its request budget");
    install_contract(server_, Parts{catalogue_, web_, assistant_, links_, "http://127.0.0.1"});
    // Binding here fixes the port before any client is made, while the accept loop waits for
    // client().
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    // stop() makes listen_after_bind() return, so it must come before the join. A test that made
    // no client has no thread to join.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // The server starts with the first client, after the test has set up its parts: the thread's
  // start orders that set-up before the server's threads read it.
  httplib::Client client() {
    // The socket already listens: a request waits for the loop rather than failing.
    if (!thread_.joinable()) thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Later calls return another client to the same running server. The timeout turns a stalled
    // route into a failed request instead of a hung run.
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c;
  }

  // POSTs /api/chat and collects what arrives, even from a stream that breaks off.
  std::string chat_stream(httplib::Client& c, httplib::Headers* headers = nullptr,
                          const std::function<bool(const std::string&)>& keep_reading = {}) {
    httplib::Request req;
    req.method = "POST";
    req.path = "/api/chat";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = kChat.dump();
    std::string received;
    // Runs before the body is read, so the headers are kept even when the stream breaks off later.
    req.response_handler = [&](const httplib::Response& res) {
      if (headers) *headers = res.headers;
      return true;
    };
    req.content_receiver = [&](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
      received.append(data, n);
      // `keep_reading` gets all the text so far, not just the newest piece, so a match split over
      // two reads is still found. Returning false drops the connection.
      return !keep_reading || keep_reading(received);
    };
    // The result is ignored on purpose: a broken or cancelled stream reports an error, and callers
    // judge by the text that arrived.
    c.send(req);
    return received;
  }

  // The parts are declared before `server_`, and members are destroyed in reverse order, so they
  // outlive the server whose routes use them.
  FixedCatalogue catalogue_;
  FailingWeb web_;
  ScriptedAssistant assistant_;
  BrokenLinks links_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(PartsRoutesTest, AFailureIsItsStatusWithAnErrorAndBlankQueriesAskNoPart) {
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    int status;
    json answer;
  };
  const json catalogue_error{{"error", "TMDB is over its request budget"}};
  const json web_error{{"error", "SearXNG did not answer"}};
  const json link_error{{"error", "the link store is unavailable"}};
  // The blank queries prove that no part was asked: `%20%20` is two spaces, and had the catalogue
  // been called, its 503 would show instead of the empty 200.
  const Case cases[] = {
      {"GET", "/api/trending", "", 503, catalogue_error},
      {"GET", "/api/picks?mood=laugh&type=tv", "", 503, catalogue_error},
      {"GET", "/api/search?q=heist", "", 503, catalogue_error},
      {"GET", "/api/similar/tv/201", "", 503, catalogue_error},
      {"GET", "/api/title/movie/101", "", 503, catalogue_error},
      {"GET", "/api/next-episodes?ids=tv:201", "", 503, catalogue_error},
      {"GET", "/suggest?format=site&q=salt", "", 503, catalogue_error},
      {"GET", "/api/websearch?q=salt", "", 502, web_error},
      {"POST", "/api/link/sync", json{{"t", kToken}, {"items", json::array()}}.dump(), 503, link_error},
      {"POST", "/api/link/merge", json{{"t", kToken}, {"add", kToken}}.dump(), 503, link_error},
      {"POST", "/api/link/unlink", json{{"t", kToken}}.dump(), 503, link_error},
      {"GET", "/api/search?q=%20%20", "", 200, {{"results", json::array()}}},
      {"GET", "/api/websearch?q=", "", 200,
       {{"sponsored", json::array()}, {"results", json::array()}, {"related", json::array()}}},
      {"GET", "/api/about", "", 200, {{"catalogue", "fixed"}, {"webSource", "SearXNG"}}},
  };
  auto c = client();
  for (const auto& k : cases) {
    auto r = std::string(k.method) == "GET" ? c.Get(k.target) : c.Post(k.target, k.body, "application/json");
    ASSERT_TRUE(r) << k.target;
    EXPECT_EQ(r->status, k.status) << k.target;
    // Failures must carry the JSON type too, not just the successful answers.
    EXPECT_EQ(r->get_header_value("Content-Type"), kJsonType) << k.target;
    EXPECT_EQ(json::parse(r->body), k.answer) << k.target;
  }
}

TEST_F(PartsRoutesTest, SuggestionsKeepTheSiteRowsWhenWebSuggestionsFail) {
  catalogue_.answer = ojson::array({{{"name", "Static"}, {"target", "/title?type=movie&id=112"}}});
  auto r = client().Get("/suggest?format=site&q=%20sta%20");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  const json s = json::parse(r->body);
  // Goes through text so that both sides of the comparison are plain json.
  EXPECT_EQ(s["site"], json::parse(catalogue_.answer->dump()));
  // The query ` sta ` arrives with a space on each side and comes back trimmed.
  EXPECT_EQ(s["query"], "sta");
  // A failed web lookup only empties its own list, while a failed catalogue turns this same route
  // into a 503, as the table above shows.
  EXPECT_EQ(s["web"], json::array());
}

TEST_F(PartsRoutesTest, ChatStreamsEachPieceBeforeTheAssistantWritesTheNext) {
  std::mutex mutex;
  std::condition_variable seen;
  bool first_arrived = false;
  // Atomic because the script writes it on a server thread and the test reads it on its own;
  // `first_arrived` is guarded by the mutex instead.
  std::atomic<bool> waited_for_reader{false};
  assistant_.script = [&](const auto& on_delta) -> Result<void> {
    on_delta("Quiet, ");
    std::unique_lock lock(mutex);
    // If the server held the first piece back, the reader could never set the flag; the wait then
    // ends after 10 seconds with false and the test fails rather than hangs.
    waited_for_reader = seen.wait_for(lock, 10s, [&] { return first_arrived; });
    // Released before writing on, because the reader's callback takes the same mutex again when
    // the second piece arrives.
    lock.unlock();
    on_delta("and \"tense\".");
    return {};
  };
  httplib::Headers headers;
  auto c = client();
  const std::string body = chat_stream(c, &headers, [&](const std::string& received) {
    if (received.find("Quiet, ") != std::string::npos) {
      std::lock_guard lock(mutex);
      first_arrived = true;
      seen.notify_all();
    }
    return true;
  });
  EXPECT_TRUE(waited_for_reader) << "the first piece was held back until the answer was complete";
  // The exact bytes, in order: a comment event, one event per on_delta call with its quotes
  // escaped as JSON, then the final event.
  EXPECT_EQ(body, ": answer follows\n\n"
                  "data: {\"delta\":\"Quiet, \"}\n\n"
                  "data: {\"delta\":\"and \\\"tense\\\".\"}\n\n"
                  "data: {\"done\":true}\n\n");
  auto header = [&](const char* name) {
    auto it = headers.find(name);
    // A missing header becomes an empty string, so the comparison fails instead of reading past
    // the end.
    return it == headers.end() ? std::string() : it->second;
  };
  EXPECT_EQ(header("Content-Type"), "text/event-stream");
  EXPECT_EQ(header("Cache-Control"), "no-cache");
  // Proxies that know this header pass each piece on at once instead of collecting the answer.
  EXPECT_EQ(header("X-Accel-Buffering"), "no");
}

TEST_F(PartsRoutesTest, AssistantFailureBeforeItsFirstPieceIsTheStatus) {
  // Nothing has been written yet, so the route can still choose the status and send an ordinary
  // JSON error.
  assistant_.script = [](const auto&) -> Result<void> { return failure(502, "the assistant refused"); };
  auto r = client().Post("/api/chat", kChat.dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  EXPECT_EQ(json::parse(r->body), json({{"error", "the assistant refused"}}));
}

TEST_F(PartsRoutesTest, AssistantFailureMidwayBreaksTheStreamWithoutItsEnd) {
  assistant_.script = [](const auto& on_delta) -> Result<void> {
    on_delta("Half an ");
    // The 200 has gone out with the first piece, so this 504 cannot reach the client; the missing
    // final event is the only sign of failure.
    return failure(504, "the assistant stopped answering");
  };
  auto c = client();
  const std::string body = chat_stream(c);
  EXPECT_NE(body.find("data: {\"delta\":\"Half an \"}"), std::string::npos) << body;
  // Looks for the bare word, so the scripted text above must not contain it.
  EXPECT_EQ(body.find("done"), std::string::npos) << body;
  auto after = c.Get("/api/about");  // the server is still answering
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(PartsRoutesTest, AClientThatLeavesStopsTheAssistant) {
  std::atomic<bool> stopped{false};
  assistant_.script = [&](const auto& on_delta) -> Result<void> {
    // Bounds the loop: if on_delta never returned false, the script would run on and the join in
    // TearDown would wait for it.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (on_delta("more ") && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    // Tells the two ways out of the loop apart: true if on_delta refused a piece, false if the
    // time ran out.
    stopped = std::chrono::steady_clock::now() < give_up;
    return {};
  };
  auto c = client();
  chat_stream(c, nullptr, [](const std::string& received) { return received.find("more") == std::string::npos; });
  // The script ends on a server thread some time after the client has gone, so this polls for up
  // to 1000 times 10 ms, about 10 seconds.
  for (int i = 0; i < 1000 && !stopped; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(stopped) << "the assistant went on writing to a client that had left";
}

}  // namespace
