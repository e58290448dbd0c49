// The pages a browser opens on the service.
#include "service/parts/pages.hpp"
#include "service/parts/requests.hpp"
#include "service/parts/route_set.hpp"

namespace duskreel_service {

namespace {

using Req = httplib::Request;

Answer html(std::string body, int status = 200) { return typed_answer(std::move(body), kHtmlType, status); }

// The extension opens this page with its token: the link learns that a browser is connected.
Answer link_visit(Links& links, const Req& req) {
  const auto token = req.get_param_value("t");
  if (!is_link_token(token)) return html(link_refused_page("This link is not valid."), 400);
  switch (links.connect_browser(token)) {
    case LinkOutcome::dead: return html(link_refused_page("This link has expired. Connect again from the app."), 410);
    case LinkOutcome::failed: return html(link_refused_page("The service cannot connect it right now. Try again later."), 503);
    default: return html(link_page(token, req.get_param_value("src")));
  }
}

}  // namespace

void add_page_routes(RouteSet& routes, const Parts& parts) {
  Links& links = parts.links;
  routes.get("/", [](const Req&) { return html(home_page()); });
  routes.get("/(privacy|terms|support)/?", [](const Req& req) { return html(info_page(req.matches[1])); });
  routes.get("/extension", [](const Req& req) { return html(extension_page(req.get_param_value("src"))); });
  routes.get("/link", [&links](const Req& req) { return link_visit(links, req); });
}

}  // namespace duskreel_service
