// Test switches and counters under /__control/.
#include <chrono>

#include <fmt/format.h>

#include "service/parts/requests.hpp"
#include "standin.hpp"

namespace standin {

namespace {

using duskreel_service::Answer;
using duskreel_service::DemoCatalogue;
using duskreel_service::error_answer;
using duskreel_service::Handler;
using duskreel_service::json_answer;
using duskreel_service::json_body;
using duskreel_service::LinkOutcome;
using duskreel_service::MemoryLinks;
using duskreel_service::ojson;
using Req = httplib::Request;

const ojson kOk{{"ok", true}};

// Uses the wall clock, counted from the Unix epoch, because add_recent stores the value as a point
// in time.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Runs `then` with the body and its validated token member `t`.
Answer with_token(const Req &req, const std::function<Answer(const nlohmann::json &, const std::string &)> &then) {
    // Either failure answers 400 with the parser's message, and then is not called. On success it
    // runs before this function returns, so callers may pass lambdas that capture their locals by
    // reference.
    auto body = json_body(req);
    if (!body) return error_answer(400, body.error());
    auto token = duskreel_service::token_member(*body, "t");
    if (!token) return error_answer(400, token.error());
    return then(*body, *token);
}

// Maps each outcome to an HTTP status, keeping a link that is gone (410) apart from one that is
// not known (404). There is no default case, so a compiler that checks switches can point out a
// new enumerator; until it is handled, it would get the 409 at the end.
Answer link_outcome(LinkOutcome outcome) {
    switch (outcome) {
    case LinkOutcome::ok: return json_answer(kOk);
    case LinkOutcome::dead: return error_answer(410, "link is gone");
    case LinkOutcome::unknown: return error_answer(404, "no such link");
    case LinkOutcome::failed: return error_answer(503, "the link store is unavailable");
    case LinkOutcome::refused: break;
    }
    return error_answer(409, "refused");
}

Answer add_recent(MemoryLinks &links, const nlohmann::json &body, const std::string &token) {
    const auto is_str = [&](const char *n) { return body.contains(n) && body.at(n).is_string(); };
    if (!is_str("title") || !is_str("path")) return error_answer(400, "title and path strings are required");
    // A missing image is allowed and becomes an empty string below. Another type has to be refused
    // here, because value() throws when the stored type does not convert.
    if (body.contains("image") && !is_str("image")) return error_answer(400, "image must be a string");
    const auto ago = body.value("agoSec", std::int64_t{0});
    if (ago < 0) return error_answer(400, "agoSec must not be negative");
    ojson item{{"title", body.at("title").get<std::string>()},
               {"path", body.at("path").get<std::string>()},
               {"image", body.value("image", std::string())},
               {"at", now_ms() - ago * 1000}};
    // The item's time lies agoSec in the past, converted to milliseconds: 60 gives now minus
    // 60000.
    return link_outcome(links.add_recent(token, std::move(item)));
}

Answer patch_series(DemoCatalogue &cat, const Req &req) {
    auto body = json_body(req);
    if (!body) return error_answer(400, body.error());
    // Looks the series up first so that an unknown id answers 404 and not the general 400. A
    // missing or non-integer id skips this test and is left to cat.patch_series, whose error text
    // goes into the 400.
    if (body->contains("id") && body->at("id").is_number_integer() && !cat.find("tv", body->at("id").get<int>()))
        return error_answer(404, "no such series");
    auto row = cat.patch_series(*body);
    return row ? json_answer(*row) : error_answer(400, row.error());
}

}  // namespace

// Registers handlers that keep references to members of state, so state must outlive the server's
// use of them. Capturing the local references below is fine after this function returns, since
// they refer to the members themselves.
void install_control_routes(httplib::Server &server, Standin &state) {
    auto &faults = state.faults;
    auto &traffic = state.traffic;
    auto &links = state.links;
    auto &cat = state.catalogue;
    const auto get = [&](const std::string &pattern, Handler r) { add_control(server, Method::get, pattern, std::move(r)); };
    const auto post = [&](const std::string &pattern, Handler r) { add_control(server, Method::post, pattern, std::move(r)); };

    post("/__control/fault", [&faults](const Req &req) {
        auto body = json_body(req);
        if (!body) return error_answer(400, body.error());
        auto fault = parse_fault(*body);
        if (!fault) return error_answer(400, fault.error());
        faults.set(*fault);
        return json_answer({{"ok", true}, {"faults", faults.list()}});
    });
    // Answers ok with whatever clear returns for the path, so the caller can tell from cleared
    // what happened.
    post("/__control/clear-fault", [&faults](const Req &req) {
        auto body = json_body(req);
        if (!body) return error_answer(400, body.error());
        if (!body->contains("path") || !body->at("path").is_string()) return error_answer(400, "path must be a string");
        return json_answer({{"ok", true}, {"cleared", faults.clear(body->at("path").get<std::string>())}});
    });
    // Resets faults, traffic and about, but not links or the catalogue. The catalogue has its own
    // reset route further down.
    post("/__control/reset", [&faults, &traffic, &about = state.about](const Req &) {
        faults.reset();
        traffic.reset();
        about.reset();
        return json_answer(kOk);
    });
    get("/__control/faults", [&faults](const Req &) { return json_answer(faults.list()); });
    get("/__control/counters", [&traffic](const Req &) { return json_answer(traffic.counters()); });
    get("/__control/requests", [&traffic](const Req &) { return json_answer(traffic.targets()); });
    get("/__control/posts", [&traffic](const Req &) { return json_answer(traffic.posts()); });

    // Answers ok once kill returns, without reporting an outcome, whereas connect and recent
    // translate theirs through link_outcome.
    post("/__control/link/kill", [&links](const Req &req) {
        return with_token(req, [&](const nlohmann::json &, const std::string &t) {
            links.kill(t);
            return json_answer(kOk);
        });
    });
    post("/__control/link/connect", [&links](const Req &req) {
        return with_token(req, [&](const nlohmann::json &, const std::string &t) {
            return link_outcome(links.connect_browser(t));
        });
    });
    post("/__control/link/recent", [&links](const Req &req) {
        return with_token(req, [&](const nlohmann::json &body, const std::string &t) { return add_recent(links, body, t); });
    });
    post("/__control/series", [&cat](const Req &req) { return patch_series(cat, req); });
    post("/__control/catalogue/generate", [&cat](const Req &req) {
        auto body = json_body(req);
        if (!body) return error_answer(400, body.error());
        // Reading both as raw JSON values lets the check below reject a wrong type with a 400
        // instead of a conversion throwing. A missing count turns into null and fails that check,
        // while a missing firstId starts at 100001.
        const auto count = body->value("count", nlohmann::json()), first = body->value("firstId", nlohmann::json(100001));
        if (!count.is_number_integer() || !first.is_number_integer())
            return error_answer(400, "count (and firstId) must be integers");
        auto made = cat.generate_series(first.get<int>(), count.get<int>());
        return made ? json_answer(*made) : error_answer(400, made.error());
    });
    // Puts the catalogue and about back and leaves faults and traffic counters as they are, so a
    // test can change its data without losing its counts.
    post("/__control/catalogue/reset", [&cat, &about = state.about](const Req &) {
        cat.restore();
        about.reset();
        return json_answer(kOk);
    });
    // A body that about.set refuses gives 400 with its message; otherwise the answer reports the
    // state of replaced() after the change.
    post("/__control/about", [&about = state.about](const Req &req) {
        auto body = json_body(req);
        if (!body) return error_answer(400, body.error());
        if (auto set = about.set(*body); !set) return error_answer(400, set.error());
        return json_answer({{"ok", true}, {"replaced", about.replaced()}});
    });
}

}  // namespace standin
