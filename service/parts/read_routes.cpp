// Catalogue and web reads: every part is asked only about checked, trimmed, non-empty text.
#include <fmt/format.h>

#include "service/parts/requests.hpp"
#include "service/parts/route_set.hpp"
#include "service/parts/text.hpp"

namespace duskreel_service {

namespace {

using Req = httplib::Request;

// `then` runs before this function returns, which is what lets callers pass lambdas that capture
// their locals by reference. Only the parameter's presence is checked: a request without q gets "q
// is required", while "?q=" reaches `then` as an empty string.
Answer with_param(const Req& req, const char* name, const std::function<Answer(const std::string&)>& then) {
  if (!req.has_param(name)) return error_answer(400, fmt::format("{} is required", name));
  return then(req.get_param_value(name));
}

// The query, trimmed; a blank one is answered `empty` without asking a part.
Answer with_query(const Req& req, const ojson& empty, const std::function<Answer(const std::string&)>& then) {
  return with_param(req, "q", [&](const std::string& text) {
    // " dune " is passed on as "dune"; a value of spaces alone becomes empty and is answered here.
    const std::string q = trim(text);
    return q.empty() ? json_answer(empty) : then(q);
  });
}

Answer title_read(const Req& req, const std::function<Result<ojson>(const TitleId&)>& read) {
  // Depends on a route pattern with two groups, the kind and then the id. The id group takes one
  // to nine digits, so the largest id is 999999999 and std::stoll cannot throw.
  const TitleId title{req.matches[1], std::stoll(req.matches[2])};
  // The pattern takes any segment without a slash as the kind, so /api/title/book/7 gets this far
  // and is answered 404 before `read` is called.
  if (!is_kind(title.kind)) return error_answer(404, fmt::format("no title {}/{}", title.kind, title.id));
  return result_answer(read(title));
}

Answer picks(Catalogue& catalogue, const Req& req) {
  return with_param(req, "mood", [&](const std::string& mood) {
    return with_param(req, "type", [&](const std::string& kind) {
      // Both parameters must be present before either value is judged: an unknown mood with no
      // type is answered "type is required".
      if (!is_mood(mood)) return error_answer(400, fmt::format("unknown mood \"{}\"", mood));
      if (!is_kind(kind)) return error_answer(400, fmt::format("unknown type \"{}\"", kind));
      return result_answer(catalogue.picks(mood, kind));
    });
  });
}

// Site rows from the catalogue; web query suggestions when the web results part has them (the
// site rows are worth showing without them).
Answer suggest(Catalogue& catalogue, WebResults& web, const Req& req) {
  // A missing format reads as an empty string, so it is refused just like a wrong one.
  if (req.get_param_value("format") != "site") return error_answer(400, "format must be site");
  const ojson empty{{"site", ojson::array()}, {"brand", nullptr}, {"query", ""}, {"web", ojson::array()}};
  return with_query(req, empty, [&](const std::string& q) {
    auto site = catalogue.suggest_sites(q);
    if (!site) return failure_answer(site.error());
    auto words = web.suggest(q);
    return json_answer({{"site", *site},
                        {"brand", {{"name", "Duskreel"}, {"annotation", "Search titles in Duskreel"}}},
                        {"query", q},
                        {"web", words ? ojson(*words) : ojson::array()}});
  });
}

// The series' rows, with the name of the catalogue their ids belong to: an application whose
// followed titles come from another catalogue must not take them for its own.
Answer next_episodes(Catalogue& catalogue, const Req& req) {
  return with_param(req, "ids", [&](const std::string& ids) {
    // The deadline is a point in time, so several steps in the catalogue can share one budget. A
    // list without a usable id still reaches the catalogue, as an empty vector.
    auto rows = catalogue.next_episodes(series_ids(ids), std::chrono::steady_clock::now() + kNextEpisodesBudget);
    // Added only to a successful object; a failure passes through unchanged. The name is null when
    // about() has no such member, but about() must give an object, since value() throws on other
    // types.
    if (rows && rows->is_object()) (*rows)["catalogue"] = catalogue.about().value("catalogue", ojson());
    return result_answer(std::move(rows));
  });
}

}  // namespace

ojson about_answer(const Catalogue& catalogue, const WebResults& web) {
  ojson about = catalogue.about();
  const auto source = web.source();
  about["webSource"] = source ? ojson(*source) : ojson(nullptr);
  return about;
}

void add_read_routes(RouteSet& routes, const Parts& parts) {
  // The handlers outlive this call and the `parts` it was given, so they capture references to the
  // parts themselves and a copy of base, not `parts`.
  Catalogue& cat = parts.catalogue;
  WebResults& web = parts.web;
  const std::string base = parts.base;

  routes.get("/api/trending", [&cat](const Req&) { return result_answer(cat.trending()); });
  routes.get("/api/picks", [&cat](const Req& req) { return picks(cat, req); });
  routes.get("/api/search", [&cat](const Req& req) {
    return with_query(req, {{"results", ojson::array()}}, [&](const std::string& q) { return result_answer(cat.search(q)); });
  });
  routes.get(R"(/api/similar/([^/]+)/(\d{1,9}))", [&cat](const Req& req) {
    return title_read(req, [&](const TitleId& t) { return cat.similar(t); });
  });
  routes.get(R"(/api/title/([^/]+)/(\d{1,9}))", [&cat](const Req& req) {
    return title_read(req, [&](const TitleId& t) { return cat.details(t); });
  });
  routes.get("/api/next-episodes", [&cat](const Req& req) { return next_episodes(cat, req); });
  routes.get("/suggest", [&cat, &web](const Req& req) { return suggest(cat, web, req); });
  routes.get("/api/websearch", [&web](const Req& req) {
    const ojson empty{{"sponsored", ojson::array()}, {"results", ojson::array()}, {"related", ojson::array()}};
    return with_query(req, empty, [&](const std::string& q) { return result_answer(web.search(q)); });
  });
  routes.get("/api/ext-info", [base](const Req&) {
    return json_answer({{"cwsUrl", nullptr}, {"page", base + "/extension"}, {"tryWord", "lantern"}});
  });
  routes.get("/api/about", [&cat, &web](const Req&) { return json_answer(about_answer(cat, web)); });
}

}  // namespace duskreel_service
