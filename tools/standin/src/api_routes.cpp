// The service contract: catalogue reads (through the app's client) and the
// page's direct requests (link, chat, report).
#include <chrono>

#include <fmt/format.h>

#include "assistant.hpp"
#include "service.hpp"
#include "text.hpp"

namespace standin {

namespace {

using Req = httplib::Request;
// The pause between two pieces of a streamed chat reply, so that the page receives it bit by bit:
// five pieces take at least 160 ms.
constexpr auto kChatGap = std::chrono::milliseconds(40);

// Runs `then` only when the parameter is there; one given with an empty value counts as present
// and is passed on. Nested calls check in order, so the first one missing is the one reported.
Answer required_param(const Req &req, const char *name, const std::function<Answer(const std::string &)> &then) {
    if (!req.has_param(name)) return error_answer(400, fmt::format("{} is required", name));
    return then(req.get_param_value(name));
}

// Relies on the route pattern's two groups, the kind and the number. At most nine digits match, so
// the id stays within 999999999 and stoi cannot overflow an int. An unknown kind is not read at
// all and gets the same 404 as a title that does not exist.
Answer title_route(const Req &req, const std::function<std::optional<ojson>(const std::string &, int)> &read) {
    const std::string kind = req.matches[1];
    const int id = std::stoi(req.matches[2]);
    auto found = is_kind(kind) ? read(kind, id) : std::nullopt;
    if (!found) return error_answer(404, fmt::format("no title {}/{}", kind, id));
    return json_answer(*found);
}

// Checks the {t: token} member shared by every link request.
tl::expected<std::string, std::string> token_of(const nlohmann::json &body, const char *name) {
    // The order of the tests matters: `at` throws on a missing member and `get` on one that is not
    // a string. A body that is not an object contains nothing, so it is refused here too.
    if (!body.contains(name) || !body.at(name).is_string() || !is_link_token(body.at(name).get<std::string>()))
        return tl::make_unexpected(fmt::format("{} must be a link token (32 lowercase hexadecimal characters)", name));
    return body.at(name).get<std::string>();
}

// One bad item refuses the whole list, so the store never sees part of it. The members `sub`,
// `image` and `kind` may be absent or null, but no other type than string is taken; an empty list
// passes.
tl::expected<void, std::string> check_items(const nlohmann::json &body) {
    if (!body.contains("items") || !body.at("items").is_array()) return tl::make_unexpected("items must be an array");
    for (const auto &item : body.at("items")) {
        if (!item.is_object() || !item.contains("title") || !item.at("title").is_string() || !item.contains("path") ||
            !item.at("path").is_string())
            return tl::make_unexpected("each item needs title and path strings");
        for (const char *name : {"sub", "image", "kind"})
            if (item.contains(name) && !item.at(name).is_string() && !item.at(name).is_null())
                return tl::make_unexpected(fmt::format("item {} must be a string", name));
    }
    if (body.contains("version") && !body.at("version").is_string()) return tl::make_unexpected("version must be a string");
    return {};
}

Answer link_sync(LinkStore &links, const Req &req) {
    auto body = json_body(req);
    if (!body) return error_answer(400, body.error());
    auto token = token_of(*body, "t");
    if (!token) return error_answer(400, token.error());
    if (auto ok = check_items(*body); !ok) return error_answer(400, ok.error());
    ojson answer;
    // The store fills `answer` through the reference, and it is sent only when the link is not
    // dead. Everything was checked before this call, so a 400 leaves the store as it was.
    if (links.sync(*token, body->at("items"), answer) == LinkOutcome::dead) return error_answer(410, "link is gone");
    return json_answer(answer);
}

Answer link_merge(LinkStore &links, const Req &req) {
    auto body = json_body(req);
    if (!body) return error_answer(400, body.error());
    auto token = token_of(*body, "t");
    auto added = token_of(*body, "add");
    if (!token) return error_answer(400, token.error());
    if (!added) return error_answer(400, added.error());
    // Any outcome but ok becomes the same 409, without a reason. On success the reply repeats `t`,
    // not the token that was added.
    if (links.merge(*token, *added) != LinkOutcome::ok) return error_answer(409, "links cannot be merged");
    return json_answer({{"ok", true}, {"t", *token}});
}

Answer link_unlink(LinkStore &links, const Req &req) {
    auto body = json_body(req);
    if (!body) return error_answer(400, body.error());
    auto token = token_of(*body, "t");
    if (!token) return error_answer(400, token.error());
    // The result is not looked at, so every well-formed token gets the same ok.
    links.unlink(*token);
    return json_answer({{"ok", true}});
}

Answer chat(const Req &req) {
    auto body = json_body(req);
    if (!body) return error_answer(400, body.error());
    auto parsed = parse_chat(*body, false);
    if (!parsed) return error_answer(400, parsed.error());
    Answer a;
    // The type changes only after both checks, so a bad request is still answered with plain JSON
    // and a 400. The events are all built here, before the first is sent; `body` stays empty
    // because filled `pieces` make the reply a stream.
    a.content_type = kEventStreamType;
    a.pieces = chat_events(chat_reply(*parsed));
    a.gap = kChatGap;
    return a;
}

// Shares the parser with chat but passes true for its flag, and answers with one JSON document
// instead of a stream.
Answer chat_suggest(const Req &req) {
    auto body = json_body(req);
    if (!body) return error_answer(400, body.error());
    auto parsed = parse_chat(*body, true);
    if (!parsed) return error_answer(400, parsed.error());
    return json_answer(chat_suggestions(*parsed));
}

Answer report(const Req &req) {
    auto body = json_body(req);
    if (!body) return error_answer(400, body.error());
    // A report that passes the check is acknowledged and then dropped; nothing is kept.
    if (auto ok = check_report(*body); !ok) return error_answer(400, ok.error());
    return json_answer({{"ok", true}});
}

}  // namespace

void install_api_routes(httplib::Server &server, ServiceState &state) {
    // The routes hold references into `state`, so it must outlive the server they are installed
    // on. The two helpers below are used only during this call and may refer to its locals.
    auto &cat = state.catalogue;
    auto &links = state.links;
    const auto get = [&](const std::string &pattern, Route r) { add_route(server, state, Method::get, pattern, std::move(r)); };
    const auto post = [&](const std::string &pattern, Route r) { add_route(server, state, Method::post, pattern, std::move(r)); };

    get("/api/trending", [&cat](const Req &) { return json_answer(cat.trending()); });
    get("/api/picks", [&cat](const Req &req) {
        // The inner lambdas capture by reference, which holds because required_param calls them
        // before it returns. With both parameters missing, the answer names `mood`.
        return required_param(req, "mood", [&](const std::string &mood) {
            return required_param(req, "type", [&](const std::string &kind) {
                auto picks = cat.picks(mood, kind);
                return picks ? json_answer(*picks) : error_answer(400, picks.error());
            });
        });
    });
    get("/api/search", [&cat](const Req &req) {
        return required_param(req, "q", [&](const std::string &q) { return json_answer(cat.search(q)); });
    });
    get(R"(/api/similar/([^/]+)/(\d{1,9}))", [&cat](const Req &req) {
        return title_route(req, [&](const std::string &k, int id) { return cat.similar(k, id); });
    });
    get(R"(/api/title/([^/]+)/(\d{1,9}))", [&cat](const Req &req) {
        return title_route(req, [&](const std::string &k, int id) { return cat.details(k, id); });
    });
    get("/api/next-episodes", [&cat](const Req &req) {
        return required_param(req, "ids", [&](const std::string &ids) { return json_answer(cat.next_episodes(ids)); });
    });
    get("/suggest", [&cat](const Req &req) {
        // A missing parameter reads as an empty string, so leaving out `format` is refused just
        // like a wrong value, and before `q` is looked at.
        if (req.get_param_value("format") != "site") return error_answer(400, "format must be site");
        return required_param(req, "q", [&](const std::string &q) { return json_answer(cat.suggest(q)); });
    });
    get("/api/websearch", [&cat](const Req &req) {
        return required_param(req, "q", [&](const std::string &q) { return json_answer(cat.websearch(q)); });
    });
    get("/api/ext-info", [&cat](const Req &) {
        return json_answer({{"cwsUrl", nullptr}, {"page", cat.base() + "/extension"}, {"tryWord", "lantern"}});
    });
    post("/api/link/sync", [&links](const Req &req) { return link_sync(links, req); });
    post("/api/link/merge", [&links](const Req &req) { return link_merge(links, req); });
    post("/api/link/unlink", [&links](const Req &req) { return link_unlink(links, req); });
    // These last three need no state, so the functions are passed as they are.
    post("/api/chat", chat);
    post("/api/chat-suggest", chat_suggest);
    post("/api/report", report);
}

}  // namespace standin
