#pragma once
// Inside the routes: adding routes through the wrap, and the groups of routes.
#include <string>

#include "service/parts/routes.hpp"

namespace duskreel_service {

class RouteSet {
 public:
  RouteSet(httplib::Server& server, RouteWrap wrap) : server_(server), wrap_(std::move(wrap)) {}
  void get(const std::string& pattern, Handler handler) { server_.Get(pattern, wrap_(pattern, std::move(handler))); }
  void post(const std::string& pattern, Handler handler) { server_.Post(pattern, wrap_(pattern, std::move(handler))); }

 private:
  httplib::Server& server_;
  RouteWrap wrap_;
};

// Catalogue and web reads, /suggest, the extension info and /api/about.
void add_read_routes(RouteSet& routes, const Parts& parts);
// The pages' own POST requests: link sync, merge and unlink, chat, chat suggestions, report.
void add_direct_routes(RouteSet& routes, const Parts& parts);
// The pages a browser opens: home, privacy, terms, support, extension, link.
void add_page_routes(RouteSet& routes, const Parts& parts);

}  // namespace duskreel_service
