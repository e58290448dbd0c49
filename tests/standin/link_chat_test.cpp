// The page's direct requests: link sync/merge/unlink, CORS, chat, report.
#include "standin_process.hpp"

namespace standin_test {
namespace {

using nlohmann::json;

// The first sync test expects `items` to be 2, the length of this array, so adding an entry here
// changes that number too.
const json kItems = json::array({
    {{"title", "Deep Field"}, {"path", "/title?type=tv&id=208"}, {"sub", "Following"}, {"image", ""}, {"kind", "follow"}},
    {{"title", "Static"}, {"path", "/title?type=movie&id=112"}, {"sub", "Following · 2022"}, {"image", ""}, {"kind", "follow"}},
});

// The smallest body these tests send that sync accepts also holds `items`; the bad-body test
// leaves that key out and gets a 400.
json sync_body(const std::string &t) { return {{"t", t}, {"items", kItems}, {"version", "0.1.0"}}; }

// A suite of its own makes gtest start one server before the first of these tests and stop it
// after the last; ChatTest then gets a new process.
class LinkTest : public StandinTest {};

TEST_F(LinkTest, FirstSyncCreatesTheLinkAndTheLinkPageConnectsTheBrowser) {
    const std::string t = new_token();
    auto first = post("/api/link/sync", sync_body(t));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    // The whole object is compared, so an added field fails as well. `browser` is false because no
    // page has been opened with this token yet.
    EXPECT_EQ(json::parse(first->body), json({{"browser", false}, {"items", 2}, {"recent", json::array()}}));

    auto page = get("/link?t=" + t + "&src=app");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("ferrow-duskreel://link?t=" + t), std::string::npos);

    // The same token is synced again: opening the page in between is what turned `browser` to
    // true.
    auto later = post("/api/link/sync", sync_body(t));
    ASSERT_TRUE(later);
    EXPECT_TRUE(json::parse(later->body)["browser"].get<bool>());
    // A malformed token is a 400, whereas a well-formed one the server has not met is accepted
    // here, as the merge test relies on.
    EXPECT_EQ(get("/link?t=NOT-A-TOKEN&src=app")->status, 400);
}

TEST_F(LinkTest, DeadLinksAnswer410AndRefuseMerges) {
    const std::string mine = new_token();
    const std::string dead = new_token();
    ASSERT_EQ(post("/api/link/sync", sync_body(mine))->status, 200);
    ASSERT_EQ(post("/api/link/sync", sync_body(dead))->status, 200);
    ASSERT_EQ(post("/__control/link/kill", {{"t", dead}})->status, 200);

    EXPECT_EQ(post("/api/link/sync", sync_body(dead))->status, 410);
    // Here `t` is alive and only `add` is dead, so the answer is 409; 410 is kept for requests
    // whose own link is dead.
    EXPECT_EQ(post("/api/link/merge", {{"t", mine}, {"add", dead}})->status, 409);
    EXPECT_EQ(post("/api/link/merge", {{"t", mine}, {"add", new_token()}})->status, 409);  // unknown
    EXPECT_EQ(get("/link?t=" + dead + "&src=auto")->status, 410);
}

TEST_F(LinkTest, MergeJoinsTheBrowsersLinkIntoTheAppsLink) {
    const std::string mine = new_token();
    const std::string theirs = new_token();
    ASSERT_EQ(post("/api/link/sync", sync_body(mine))->status, 200);
    // Opening the page is enough to create this link, already with a browser. It must come before
    // the merge, which refuses an unknown token with 409.
    ASSERT_EQ(get("/link?t=" + theirs + "&src=auto")->status, 200);
    // Puts one recent title on the browser's link only, so finding it later under `mine` shows
    // that the merge carried it over.
    ASSERT_EQ(post("/__control/link/recent", {{"t", theirs}, {"title", "Static"}, {"path", "/title?type=movie&id=112"}})
                  ->status,
              200);
    auto merged = post("/api/link/merge", {{"t", mine}, {"add", theirs}});
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->status, 200) << merged->body;
    const json after = json::parse(post("/api/link/sync", sync_body(mine))->body);
    // No page was ever opened with `mine`; the flag can only have come from the merged link.
    EXPECT_TRUE(after["browser"].get<bool>());
    ASSERT_EQ(after["recent"].size(), 1u);
    EXPECT_EQ(after["recent"][0]["path"], "/title?type=movie&id=112");
    // The control request sent no `at`, so the server adds it. Its value differs from run to run,
    // hence the check of its type alone.
    EXPECT_TRUE(after["recent"][0]["at"].is_number_integer());

    // Unlinking is not killing: the next sync with the same token still answers with a `browser`
    // field, now false, rather than with a 410.
    EXPECT_EQ(post("/api/link/unlink", {{"t", mine}})->status, 200);
    EXPECT_FALSE(json::parse(post("/api/link/sync", sync_body(mine))->body)["browser"].get<bool>());
}

TEST_F(LinkTest, BadBodiesAre400WithAnError) {
    struct Case {
        const char *path;
        std::string body;
    };
    const std::string t = new_token();
    // The second row has the right length but capital hex digits, where new_token() writes small
    // ones. The others break the JSON, drop a required key, give a title the wrong type, or send
    // an array or an empty message list.
    const Case cases[] = {
        {"/api/link/sync", "{not json"},
        {"/api/link/sync", R"({"t":"ABCDEF0123456789ABCDEF0123456789","items":[]})"},
        {"/api/link/sync", json{{"t", t}}.dump()},
        {"/api/link/sync", json{{"t", t}, {"items", {{{"title", 1}}}}}.dump()},
        {"/api/link/merge", json{{"t", t}}.dump()},
        {"/api/link/unlink", "[]"},
        {"/api/chat", json{{"messages", json::array()}, {"context", {{"title", "x"}, {"facts", ""}}}}.dump()},
        {"/api/chat", json{{"messages", {{{"role", "user"}, {"content", "hi"}}}}}.dump()},
        {"/api/chat-suggest", "{}"},
    };
    for (const auto &c : cases) {
        // post() would dump the text as a JSON string, and `{not json` would arrive quoted and
        // valid; post_raw() sends the bytes as they are.
        auto r = post_raw(c.path, c.body);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, 400) << c.path << " " << c.body;
        EXPECT_TRUE(json::parse(r->body)["error"].is_string()) << c.path << " " << c.body;
    }
}

TEST_F(LinkTest, PagesOnOtherOriginsMayCallTheService) {
    const httplib::Headers preflight{{"Origin", "ferrow://localhost"},
                                     {"Access-Control-Request-Method", "POST"},
                                     {"Access-Control-Request-Headers", "content-type"}};
    // The fixture's helpers take no headers, so the calls that need an Origin go to the client
    // directly.
    auto r = http().Options("/api/link/sync", preflight);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204);
    // The caller's origin is echoed rather than answered with `*`: this one and the different one
    // further down each get their own back.
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "ferrow://localhost");
    EXPECT_NE(r->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"), "content-type");

    // Error answers carry the header too, or the page could not read a 410.
    const std::string t = new_token();
    // The token was never synced; killing it is enough to make the sync below answer 410.
    ASSERT_EQ(post("/__control/link/kill", {{"t", t}})->status, 200);
    auto gone = http().Post("/api/link/sync", {{"Origin", "http://127.0.0.1:5173"}}, sync_body(t).dump(),
                            "application/json");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 410);
    EXPECT_EQ(gone->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:5173");

    // The same preflight to a control route gets no permission, so a browser would keep a page on
    // another origin from posting JSON there.
    auto control = http().Options("/__control/fault", preflight);
    ASSERT_TRUE(control);
    EXPECT_FALSE(control->has_header("Access-Control-Allow-Origin"));
}

class ChatTest : public StandinTest {};

TEST_F(ChatTest, AnswerStreamsAsSeveralDataEventsAndAFinalEvent) {
    // The extra braces make `messages` an array holding one object; with one pair fewer it would
    // be the object itself.
    const json body{{"messages", {{{"role", "user"}, {"content", "Is it worth watching?"}}}},
                    {"context", {{"title", "Deep Field"}, {"facts", "TV show; year 2018; genres: Science Fiction"}}}};
    auto r = post("/api/chat", body);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/event-stream");
    EXPECT_FALSE(r->has_header("Content-Length"));  // streamed, not sent in one piece

    std::string answer;
    int deltas = 0;
    bool done = false;
    std::size_t start = 0;
    // Events end with an empty line. For `data: {}` followed by two newlines `end` is 8 and
    // `start` moves to 10, the first byte of the next event.
    while (start < r->body.size()) {
        auto end = r->body.find("\n\n", start);
        // This has to end the test: npos + 2 wraps to 1, and the loop would begin again near the
        // front of the body.
        ASSERT_NE(end, std::string::npos) << "unterminated event";
        const std::string event = r->body.substr(start, end - start);
        start = end + 2;
        // rfind from position 0 is a prefix test. Events without data, such as stream comments,
        // are passed over.
        if (event.rfind("data:", 0) != 0) continue;
        // Cuts off the five characters of `data:`; the JSON parser skips the space that may
        // follow.
        const json data = json::parse(event.substr(5));
        EXPECT_FALSE(done) << "event after the final one";
        if (data.contains("delta")) {
            answer += data["delta"].get<std::string>();
            ++deltas;
        } else {
            done = data.value("done", false);
        }
    }
    // A lower bound is enough to fail an answer sent whole in one delta, without fixing how the
    // text is divided.
    EXPECT_GE(deltas, 3);
    EXPECT_TRUE(done);
    EXPECT_NE(answer.find("**Deep Field**"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Is it worth watching?"), std::string::npos) << answer;

    // Continues the same conversation: the first question, the answer put together from the
    // deltas, and an unchanged context.
    auto chips = post("/api/chat-suggest",
                      {{"messages", {body["messages"][0], {{"role", "assistant"}, {"content", answer}}}},
                       {"context", body["context"]}});
    ASSERT_TRUE(chips);
    ASSERT_EQ(chips->status, 200);
    const json s = json::parse(chips->body);
    EXPECT_FALSE(s["searches"].empty());
    EXPECT_FALSE(s["replies"].empty());
}

TEST_F(ChatTest, CutStreamStopsBeforeTheFinalEvent) {
    set_fault({{"path", "/api/chat"}, {"cut", true}, {"count", 1}});
    httplib::Request req;
    req.method = "POST";
    req.path = "/api/chat";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = json{{"messages", {{{"role", "user"}, {"content", "Any good?"}}}},
                    {"context", {{"title", "Static"}, {"facts", "Movie; year 2022"}}}}
                   .dump();
    std::string received;
    // A broken transfer yields no response to look into, so the bytes are kept here as they
    // arrive. Returning true asks for more.
    req.content_receiver = [&](const char *data, std::size_t n, std::uint64_t, std::uint64_t) {
        received.append(data, n);
        return true;
    };
    auto r = http().send(req);
    // A false result is a transport error, not an HTTP status: the connection ended before the
    // body was complete.
    EXPECT_FALSE(r);
    // Both checks are needed: some text must have arrived, and the final event must not, or a cut
    // before the first delta would pass.
    EXPECT_NE(received.find("data: {\"delta\""), std::string::npos) << received;
    EXPECT_EQ(received.find("\"done\""), std::string::npos) << received;
}

TEST_F(ChatTest, ReportAcceptsOnlyTheFourReasons) {
    const json base{{"app", "duskreel"}, {"note", ""}, {"question", "q"}, {"answer", "a"}, {"version", "0.1.0"}};
    // Reasons are matched with their case: `Offensive` is accepted and `offensive` is not.
    const std::pair<std::string, int> cases[] = {
        {"Offensive", 200}, {"Inaccurate", 200}, {"Unsafe", 200}, {"Other", 200}, {"offensive", 400}, {"Spam", 400}};
    for (const auto &[reason, status] : cases) {
        json body = base;
        body["reason"] = reason;
        auto r = post("/api/report", body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, status) << reason;
    }
    json long_note = base;
    long_note["reason"] = "Other";
    // The reason is a valid one, so only the length of the note, 501 characters, can cause the
    // 400.
    long_note["note"] = std::string(501, 'x');
    EXPECT_EQ(post("/api/report", long_note)->status, 400);
}

}  // namespace
}  // namespace standin_test
