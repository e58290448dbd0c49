/*
 * Puts the contract's routes on an httplib server and sends their answers. A request goes to the
 * handler made by the wrap; the default one runs the route's own handler and passes its Answer to
 * respond, which adds the cross-origin headers and writes it. httplib takes the first registered
 * pattern that matches, so the order in install_contract decides which route wins.
 */
#include "service/parts/routes.hpp"

#include "service/parts/route_set.hpp"

namespace duskreel_service {

namespace {

httplib::Server::Handler plain_route(const std::string&, Handler handler) {
  return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    respond(req, res, handler(req));
  };
}

void preflight(const httplib::Request& req, httplib::Response& res) {
  allow_origin(req, res);
  const auto asked = req.get_header_value("Access-Control-Request-Headers");
  res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  // Echoes the header names the browser asked for; content-type stands in when it named none.
  res.set_header("Access-Control-Allow-Headers", asked.empty() ? "content-type" : asked);
  res.set_header("Access-Control-Max-Age", "600");
  if (req.get_header_value("Access-Control-Request-Private-Network") == "true")
    res.set_header("Access-Control-Allow-Private-Network", "true");
  res.status = 204;
}

}  // namespace

void allow_origin(const httplib::Request& req, httplib::Response& res) {
  const auto origin = req.get_header_value("Origin");
  res.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
  // The value above depends on the request, so a cache must not reuse one origin's answer for
  // another.
  res.set_header("Vary", "Origin");
}

void respond(const httplib::Request& req, httplib::Response& res, const Answer& answer) {
  allow_origin(req, res);
  write_answer(answer, res);
}

void install_contract(httplib::Server& server, Parts parts, const RouteWrap& wrap) {
  // An empty std::function tests false, which selects plain_route.
  RouteSet routes(server, wrap ? wrap : RouteWrap(plain_route));
  add_read_routes(routes, parts);
  add_direct_routes(routes, parts);
  add_page_routes(routes, parts);
  // Must stay ahead of the ".*" routes below, which would otherwise take these requests first.
  for (auto& route : parts.own_routes) routes.get(route.pattern, std::move(route.handler));
  server.Options(".*", preflight);
  const auto missing = [](const httplib::Request&) { return error_answer(404, "not found"); };
  routes.get(".*", missing);
  routes.post(".*", missing);
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    write_answer(error_answer(500, "internal error"), res);
  });
  server.set_payload_max_length(kMaxRequestBody);
}

}  // namespace duskreel_service
