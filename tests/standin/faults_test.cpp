// Fault switches and counters under /__control/.
#include <chrono>

#include "standin_process.hpp"

namespace standin_test {
namespace {

using nlohmann::json;

class FaultsTest : public StandinTest {};

TEST_F(FaultsTest, StatusFaultAppliesCountTimesThenRealAnswersReturn) {
    // With a count of 2 the first two requests get this status and body, and the third gets the
    // real answer. Faulted requests are counted too, hence 3 at the end.
    set_fault({{"path", "/api/trending"}, {"status", 503}, {"body", R"({"error":"busy"})"}, {"count", 2}});
    for (int i = 0; i < 2; ++i) {
        auto r = get("/api/trending");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 503);
        EXPECT_EQ(r->body, R"({"error":"busy"})");
    }
    auto other = get("/api/search?q=heist");  // another path is untouched
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    EXPECT_EQ(get_json("/api/trending")["results"].size(), 22u);
    EXPECT_EQ(counters()["requests"]["/api/trending"], 3);
}

TEST_F(FaultsTest, WildcardFaultHitsEveryPathUntilCleared) {
    // Without a count the fault lasts until it is cleared, and without a body the answer is a
    // default JSON error.
    set_fault({{"path", "*"}, {"status", 500}});
    for (const char *target : {"/api/trending", "/api/title/tv/201", "/suggest?format=site&q=ab", "/extension"}) {
        auto r = get(target);
        ASSERT_TRUE(r) << target;
        EXPECT_EQ(r->status, 500) << target;
        EXPECT_TRUE(json::parse(r->body)["error"].is_string()) << target;
    }
    // Control paths stay reachable while the fault is set.
    auto cleared = post("/__control/clear-fault", {{"path", "*"}});
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(json::parse(cleared->body)["cleared"].get<bool>());
    EXPECT_EQ(get("/api/trending")->status, 200);
}

TEST_F(FaultsTest, CloseDropsTheConnectionBeforeAnyAnswer) {
    set_fault({{"path", "/api/trending"}, {"close", true}, {"count", 1}});
    bool got_status = false;
    // The first callback runs once the response headers have arrived, so got_status staying false
    // shows that the connection closed before them.
    auto r = http().Get(
        "/api/trending",
        [&](const httplib::Response &) {
            got_status = true;
            return true;
        },
        [](const char *, std::size_t) { return true; });
    EXPECT_FALSE(r);
    EXPECT_FALSE(got_status);
    EXPECT_EQ(get("/api/trending")->status, 200);
}

TEST_F(FaultsTest, CutSendsTheFullLengthThenHalfTheBody) {
    // Taken before the fault is set, because it needs the length of the whole answer.
    const std::size_t full = get("/api/trending")->body.size();
    set_fault({{"path", "/api/trending"}, {"cut", true}, {"count", 1}});
    int status = 0;
    std::string length;
    std::string received;
    auto r = http().Get(
        "/api/trending",
        [&](const httplib::Response &res) {
            status = res.status;
            length = res.get_header_value("Content-Length");
            return true;
        },
        [&](const char *data, std::size_t n) {
            received.append(data, n);
            return true;
        });
    // The client reports an error because fewer bytes came than Content-Length announced, although
    // status and headers arrived intact. The half is rounded down, so 1001 bytes would give 500.
    EXPECT_FALSE(r);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(length, std::to_string(full));
    EXPECT_EQ(received.size(), full / 2);
}

TEST_F(FaultsTest, DelayHoldsTheAnswerAtLeastThatLong) {
    set_fault({{"path", "/api/title/tv/201"}, {"delayMs", 300}});
    // The steady clock is not moved by changes to the system time. Just the lower bound is
    // checked, so a slow machine cannot fail the test.
    const auto start = std::chrono::steady_clock::now();
    auto r = get("/api/title/tv/201");
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_GE(waited, std::chrono::milliseconds(300));
}

TEST_F(FaultsTest, NonUtf8PutsBadBytesInsideAStringOfAnOtherwiseValidAnswer) {
    set_fault({{"path", "/api/trending"}, {"nonUtf8", true}});
    auto r = get("/api/trending");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_THROW(
        {
            const json strict = json::parse(r->body);
            (void)strict;
        },
        json::parse_error);
    // A strict parse throws on the bad bytes. After lossy_utf8 the text parses, and the title
    // contains EF BF BD, the UTF-8 form of the replacement character U+FFFD.
    const json lenient = json::parse(lossy_utf8(r->body));
    ASSERT_EQ(lenient["results"].size(), 22u);
    EXPECT_NE(lenient["results"][0]["title"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(FaultsTest, NotJsonAnswersABodyThatDoesNotParse) {
    // The fault names the path alone and still applies to a request with a query.
    set_fault({{"path", "/api/next-episodes"}, {"notJson", true}});
    auto r = get("/api/next-episodes?ids=tv:201");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(r->body.empty());
    // With exceptions turned off, parse returns a discarded value instead of throwing.
    EXPECT_TRUE(json::parse(r->body, nullptr, false).is_discarded());
}

TEST_F(FaultsTest, ResetClearsFaultsAndCounters) {
    set_fault({{"path", "/api/trending"}, {"status", 502}});
    EXPECT_EQ(get("/api/trending")->status, 502);
    ASSERT_EQ(post("/__control/reset", json::object())->status, 200);
    EXPECT_EQ(get("/api/trending")->status, 200);
    const json c = counters();
    // The exact comparison shows that the request before the reset is forgotten and that control
    // requests are not counted.
    EXPECT_EQ(c["requests"], json({{"/api/trending", 1}}));
}

TEST_F(FaultsTest, CountersTellTlsHandshakesFromRequests) {
    // Read first so that the connection of this test's own client is already included. Its three
    // later requests reuse that connection and add nothing, while each of the two fresh clients
    // adds one handshake.
    const int before = counters()["tlsConnections"];  // this test's own client is connected
    for (int i = 0; i < 3; ++i) ASSERT_EQ(get("/api/trending")->status, 200);  // one kept-alive connection
    for (int i = 0; i < 2; ++i) {
        auto fresh = server().client();
        fresh->set_keep_alive(false);
        ASSERT_EQ(fresh->Get("/api/picks?mood=family&type=movie")->status, 200);
    }
    const json c = counters();
    EXPECT_EQ(c["tlsConnections"].get<int>(), before + 2);
    EXPECT_EQ(c["requests"]["/api/trending"], 3);
    EXPECT_EQ(c["requests"]["/api/picks"], 2);
}

TEST_F(FaultsTest, MalformedSwitchesAreRefused) {
    // A missing path, a status outside the HTTP range, a count of zero and a close that is not a
    // boolean.
    for (const json &bad : {json{{"status", 503}}, json{{"path", "/x"}, {"status", 42}},
                            json{{"path", "/x"}, {"count", 0}}, json{{"path", "/x"}, {"close", "yes"}}}) {
        auto r = post("/__control/fault", bad);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << bad.dump();
    }
    // The body would be a valid switch, so the 415 comes from the content type. The real answer
    // below shows that the wildcard fault was not set.
    auto plain = http().Post("/__control/fault", R"({"path":"*","status":500})", "text/plain");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 415);
    EXPECT_EQ(get("/api/trending")->status, 200);
}

}  // namespace
}  // namespace standin_test
