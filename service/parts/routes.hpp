#pragma once
// The service contract's routes over the parts: catalogue reads, /suggest, web results,
// /api/about, the pages' link, chat and report requests, the browser pages, CORS preflights and
// not-found answers. The stand-in and duskreel-service install the same routes over different parts.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <httplib.h>

#include "service/parts/answer.hpp"
#include "service/parts/contract.hpp"

namespace duskreel_service {

// The longest request body taken: a link sync of 10,000 followed titles is ~1.7 MB.
inline constexpr std::size_t kMaxRequestBody = 8u << 20;
// What /api/next-episodes gives the catalogue: the application waits 12 s for the answer.
inline constexpr std::chrono::seconds kNextEpisodesBudget{10};

using Handler = std::function<Answer(const httplib::Request&)>;

// A GET route a part serves itself: the demo catalogue's posters, logos and where-to-watch pages.
struct PartRoute {
  std::string pattern;
  Handler handler;
};

// What the routes answer from. The server's workers call the parts at the same time; the parts
// must outlive the server's last request.
struct Parts {
  Catalogue& catalogue;
  WebResults& web;
  Assistant& assistant;
  Links& links;
  std::string base;  // the service's own address, for the pages and the extension info
  std::vector<PartRoute> own_routes = {};
};

// Makes the server's handler of one route (its pattern, its handler). The default one answers with
// `respond`; the stand-in's adds its fault switches and counters.
using RouteWrap = std::function<httplib::Server::Handler(const std::string& pattern, Handler handler)>;

// Installs every route of the contract, each through `wrap` (preflights excepted), after the
// routes already on the server (which therefore come first), with the not-found answers last.
// Also sets the request body limit (kMaxRequestBody) and the answer to a handler's exception.
void install_contract(httplib::Server& server, Parts parts, const RouteWrap& wrap = {});

// GET /api/about: the catalogue's part (its name, region and attribution) and the web results' part
// ({"webSource": "Bing" | "SearXNG" | null}) in one answer.
ojson about_answer(const Catalogue& catalogue, const WebResults& web);

// The headers that let the application's pages, on origins of their own, read an answer.
void allow_origin(const httplib::Request& req, httplib::Response& res);
// A route's answer on the wire, readable by the pages.
void respond(const httplib::Request& req, httplib::Response& res, const Answer& answer);

}  // namespace duskreel_service
