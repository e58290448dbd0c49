// Pages a browser opens on the service, and the images the catalogue points at.
#include "pages.hpp"
#include "service.hpp"
#include "text.hpp"

namespace standin {

namespace {

using Req = httplib::Request;

Answer html(std::string body, int status = 200) { return typed_answer(std::move(body), kHtmlType, status); }

Answer link_visit(LinkStore &links, const Req &req) {
    const auto token = req.get_param_value("t");
    if (!is_link_token(token)) return html(link_refused_page("This link is not valid."), 400);
    if (links.connect_browser(token) == LinkOutcome::dead)
        return html(link_refused_page("This link has expired. Connect again from the app."), 410);
    return html(link_page(token, req.get_param_value("src")));
}

std::optional<Title> title_of(const Catalogue &cat, const Req &req) {
    return cat.find(req.matches[1], std::stoi(req.matches[2]));
}

}  // namespace

void install_page_routes(httplib::Server &server, ServiceState &state) {
    auto &cat = state.catalogue;
    auto &links = state.links;
    const auto get = [&](const std::string &pattern, Route r) { add_route(server, state, Method::get, pattern, std::move(r)); };

    get("/", [](const Req &) { return html(home_page()); });
    get("/(privacy|terms|support)/?", [](const Req &req) { return html(info_page(req.matches[1])); });
    get("/extension", [](const Req &req) { return html(extension_page(req.get_param_value("src"))); });
    get("/link", [&links](const Req &req) { return link_visit(links, req); });
    get(R"(/watch/(movie|tv)-(\d{1,9}))", [&cat](const Req &req) {
        const auto t = title_of(cat, req);
        if (!t) return error_answer(404, "no such title");
        std::vector<std::string> names;
        for (const auto &slug : t->stream) names.push_back(cat.provider_name(slug).value_or(slug));
        return html(watch_page(*t, names));
    });
    get(R"(/img/poster/(movie|tv)-(\d{1,9})\.svg)", [&cat](const Req &req) {
        const auto t = title_of(cat, req);
        if (!t || !t->has_poster) return error_answer(404, "no such poster");
        return typed_answer(poster_svg(*t), kSvgType);
    });
    get(R"(/img/logo/([a-z0-9-]{1,40})\.svg)", [&cat](const Req &req) {
        const std::string slug = req.matches[1];
        return typed_answer(logo_svg(slug, cat.provider_name(slug).value_or(slug)), kSvgType);
    });
}

}  // namespace standin
