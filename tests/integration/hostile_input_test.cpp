// The headless program under hostile or unlucky input: deep JSON, bytes after a body, bodies too
// big or sent too slowly, many event streams, the end of the program while calls wait, and a slow
// service while the cache could answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/standin/standin_process.hpp"
#include "tests/support/support.hpp"

namespace {

using nlohmann::json;
using test_support::HeadlessApp;
using namespace std::chrono_literals;

// Every array is opened before the first is closed, so the text is valid JSON of exactly that
// depth and twice that length: nested(3) gives [[[]]].
std::string nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

// The highest resident memory of a process so far, in MiB.
long peak_mib(int pid) {
  // The kernel gives the figure in kB after a tab and padding, which stol skips. The division
  // rounds down, so 122000 kB reads as 119 MiB.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

// A raw connection to the program, for requests no well-behaved client sends.
class Connection {
 public:
  // The constructor does not throw on failure: the outcome stays in connected_ and shows up as
  // false from send(). The receive time-out of 10 seconds applies to each recv, so a silent server
  // cannot hang a test.
  explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~Connection() { ::close(fd_); }
  // The destructor closes the descriptor, so a copy would close it twice. Tests that need many
  // connections keep them behind unique_ptr.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // One call may take only part of the bytes, so the loop drops what has gone and sends the
      // rest. MSG_NOSIGNAL turns a connection closed by the program into an error here; without it
      // SIGPIPE would end the test process.
      const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return connected_;
  }
  // The status line of the answer, or "" when none came.
  std::string status_line() {
    // Reading stops at the carriage return, after 200 characters, when the peer closes, or after
    // 10 seconds without a byte. What came so far is returned, and the connection stays open.
    std::string text;
    char c = 0;
    while (text.size() < 200 && ::recv(fd_, &c, 1, 0) == 1 && c != '\r') text += c;
    return text;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// A command call that gives up after a few seconds: a stalled server shows as a failed call.
int call_status(const HeadlessApp& app, const std::string& command) {
  httplib::Client client("127.0.0.1", app.port());
  client.set_read_timeout(4, 0);
  auto response = client.Post(("/ipc/" + command).c_str(), {{"X-Ferrow-Token", app.token()}}, "{}", "application/json");
  // 0 is no HTTP status, so callers can tell "no answer in time" from a refusal by comparing one
  // number.
  return response ? response->status : 0;
}

TEST(HostileInput, DeepJsonIsRefusedAndTheProgramLivesOn) {
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << app.err();
  // 200,000 bytes of brackets: a small body, but far deeper than the 256 levels the refusal names.
  // The cases put it inside a command's argument, inside an event's payload, and as the whole
  // body.
  const auto deep = nested(100000);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"watchlist_add", R"({"item":)" + deep + "}"},
      {"__shell/emit", R"({"event":"x","payload":)" + deep + "}"},
      {"settings_set", deep},
  };
  for (const auto& [command, body] : cases) {
    const auto answer = app.invoke_raw(command, body);
    EXPECT_EQ(answer.status, 400) << command;
    EXPECT_NE(answer.body.find("nests deeper than 256 levels"), std::string::npos) << command << ": " << answer.body;
  }
  // Nesting within the bound still goes through.
  EXPECT_EQ(app.invoke_raw("__shell/emit", R"({"event":"x","payload":)" + nested(200) + "}").status, 200);
  // A plain command afterwards shows that the process survived all three refusals.
  EXPECT_EQ(app.invoke("product_info").status, 200);
}

TEST(HostileInput, BytesAfterTheBodyAreRefusedAndNothingIsStored) {
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << app.err();
  using namespace std::string_literals;
  // Both bodies start with a complete, valid object, so a parser that stops at the first value
  // would accept them. The s suffix keeps the NUL byte and the text behind it; as a plain C string
  // the first body would end at the brace.
  for (const auto& body : {"{\"key\":\"a\",\"value\":\"b\"}\0junk"s, R"({"key":"a","value":"b"} junk)"s}) {
    EXPECT_EQ(app.invoke_raw("settings_set", body).status, 400);
  }
  // The key would be here if the setting were written before the trailing bytes were noticed.
  EXPECT_FALSE(app.invoke("settings_all").body.contains("a"));
}

TEST(HostileInput, AnActionOfTheWrongTypeIsRefused) {
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << app.err();
  // The wrong type sits in a different place each time: the action itself, the accelerator of a
  // hotkey, and the arguments of a second instance.
  for (const json& action : {json{{"action", 5}}, json{{"action", "hotkey"}, {"accelerator", json::array()}},
                             json{{"action", "second-instance"}, {"args", "not a list"}}}) {
    EXPECT_EQ(app.act(action).status, 400) << action;
  }
  EXPECT_TRUE(app.state().is_object());
}

TEST(HostileInput, ABigBodyIsRefusedWithoutBeingKept) {
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << app.err();
  const std::string chunk(1 << 20, 'x');
  const auto send_big = [&](const std::string& token_header) {
    Connection connection(app.port());
    // The size is declared in the header, so the program can refuse before it reads the body.
    // token_header is either empty or a whole line with its line break.
    connection.send("POST /ipc/settings_set HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token_header +
                    "Content-Type: application/json\r\nContent-Length: 300000000\r\n\r\n");
    // Up to 300 chunks of 1 MiB make 314,572,800 bytes, more than the 300,000,000 declared. The
    // loop ends early once a send fails, as it does when the program answers and closes.
    for (int i = 0; i < 300 && connection.send(chunk); ++i) {
    }
    return connection.status_line();
  };
  // Without a token the answer is still 413, not the 403 a small body gets below.
  EXPECT_EQ(send_big(""), "HTTP/1.1 413 Payload Too Large");
  EXPECT_EQ(send_big("X-Ferrow-Token: " + app.token() + "\r\n"), "HTTP/1.1 413 Payload Too Large");
  const auto peak = peak_mib(app.pid());
  std::cout << "peak resident memory after two 300 MB bodies: " << peak << " MiB\n";
  // The high-water mark covers both uploads. One body kept whole is about 286 MiB, so it alone
  // would break the bound. Sanitizers add memory of their own, so their builds skip the check.
  if (!test_support::sanitized_build) EXPECT_LT(peak, 120);
  // A small body without the token is refused as before.
  EXPECT_EQ(app.invoke("settings_all", json::object(), "wrong").status, 403);
  EXPECT_EQ(app.invoke("product_info").status, 200);
}

TEST(HostileInput, SlowClientsDoNotHoldUpCommands) {
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << app.err();
  std::vector<std::unique_ptr<Connection>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<Connection>(app.port()));
    // The text stops in the middle of a header name, so the program holds 20 connections without
    // one complete request.
    slow.back()->send("POST /ipc/product_info HTTP/1.1\r\nHo");
  }
  // They keep sending a byte now and then, so no read time-out ends them.
  std::atomic<bool> done = false;
  std::thread trickle([&] {
    while (!done) {
      for (auto& connection : slow) connection->send("s");
      std::this_thread::sleep_for(500ms);
    }
  });
  // These run while the trickle thread is alive. They are EXPECT and not ASSERT because an early
  // return would destroy a joinable thread and end the whole test program.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call_status(app, "product_info"), 200);
  // The flag must be set before the join, or the thread would never leave its loop. The join must
  // come before slow is destroyed, since the thread uses it by reference.
  done = true;
  trickle.join();
}

TEST(HostileInput, OpenEventStreamsDoNotHoldUpCommands) {
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << app.err();
  std::vector<std::unique_ptr<Connection>> streams;
  int open = 0;
  int refused = 0;
  for (int i = 0; i < 20; ++i) {
    streams.push_back(std::make_unique<Connection>(app.port()));
    streams.back()->send("GET /events?t=" + app.token() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Only the status line is read and the connection stays in the vector, so each accepted stream
    // keeps its place while the next one asks.
    const auto status = streams.back()->status_line();
    if (status == "HTTP/1.1 200 OK") ++open;
    else if (status == "HTTP/1.1 503 Service Unavailable") ++refused;
  }
  EXPECT_EQ(open, 8);
  EXPECT_EQ(refused, 12);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call_status(app, "product_info"), 200);
}

TEST(HostileInput, TermEndsTheProgramWhileCallsWait) {
  // Several rounds, because the stop meets the callers at a different point each time.
  for (int round = 0; round < 5; ++round) {
    HeadlessApp app;
    ASSERT_TRUE(app.ready()) << app.err();
    std::atomic<bool> done = false;
    std::vector<std::thread> callers;
    for (int i = 0; i < 6; ++i) {
      callers.emplace_back([&, i] {
        // A caller repeats its command until a call gets no answer, which is what the end of the
        // program looks like from outside. i is captured by value because the loop goes on
        // changing it.
        while (!done && call_status(app, i % 2 ? "product_info" : "settings_all") != 0) {
        }
      });
    }
    std::this_thread::sleep_for(100ms);
    const auto stopped = app.stop();
    done = true;
    // All callers are joined before the ASSERT below, which may leave the test.
    for (auto& caller : callers) caller.join();
    ASSERT_EQ(stopped.exit_code, 0) << "round " << round << ": " << stopped.err;
  }
}

TEST(HostileInput, ACacheAnswerDoesNotWaitForSlowRequests) {
  standin_test::StandinProcess service;
  HeadlessApp app({.env = {{"FERROW_SERVICE_BASE", service.base()}, {"FERROW_CA_FILE", service.ca_file()}}});
  ASSERT_TRUE(app.ready()) << app.err();
  const json cached_call = {{"path", "/api/trending"}, {"maxAgeSec", 3600}};
  // The first call must come from the service, since it also fills the cache that the later
  // identical call reads.
  ASSERT_EQ(app.invoke("api_get", cached_call).body["source"], "live");

  auto control = service.client();
  ASSERT_TRUE(control->Post("/__control/fault", R"({"path":"/api/search","delayMs":4000})", "application/json"));
  std::atomic<int> slow_answered = 0;
  std::vector<std::thread> slow;
  for (int i = 0; i < 6; ++i) {
    slow.emplace_back([&, i] {
      // A different q makes six distinct requests, while the service's counter goes by path alone
      // and so reaches 6.
      app.invoke("api_get", {{"path", "/api/search?q=slow" + std::to_string(i)}});
      ++slow_answered;
    });
  }
  // Every slow request has reached the service before the cached one is asked for.
  ASSERT_TRUE(test_support::eventually([&] {
    // No answer from the service counts as "not yet", and a path without a counter as 0, so the
    // condition is simply tried again.
    auto counters = control->Get("/__control/counters");
    return counters && json::parse(counters->body)["requests"].value("/api/search", 0) == 6;
  }));
  const auto cached = app.invoke("api_get", cached_call);
  EXPECT_EQ(cached.body["source"], "cache");
  // Still 0 after the cached answer is back: all six requests were being held during that call.
  // After the joins the count must be 6.
  EXPECT_EQ(slow_answered, 0) << "the stored copy waited for the slow requests";
  for (auto& thread : slow) thread.join();
  EXPECT_EQ(slow_answered, 6);
}

}  // namespace
