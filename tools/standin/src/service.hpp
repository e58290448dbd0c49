#pragma once

#include <functional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "answer.hpp"
#include "catalogue.hpp"
#include "faults.hpp"
#include "links.hpp"
#include "traffic.hpp"

namespace standin {

// Everything the routes share, owned by main for the life of the server.
struct ServiceState {
    explicit ServiceState(const std::string &base) : catalogue(base, fixture_titles(), fixture_providers()) {}
    Catalogue catalogue;
    FaultTable faults;
    Traffic traffic;
    LinkStore links;
};

using Route = std::function<Answer(const httplib::Request &)>;

enum class Method { get, post };

// Registers a service route: counted, subject to faults, answered with CORS.
void add_route(httplib::Server &server, ServiceState &state, Method method, const std::string &pattern, Route route);
// Registers a control route: plain JSON, no faults, not counted, no CORS.
void add_control(httplib::Server &server, Method method, const std::string &pattern, Route route);

void install_api_routes(httplib::Server &server, ServiceState &state);
void install_page_routes(httplib::Server &server, ServiceState &state);
void install_control_routes(httplib::Server &server, ServiceState &state);
// All of the above, the preflight answer and the not-found answers.
void install_service(httplib::Server &server, ServiceState &state);

tl::expected<nlohmann::json, std::string> json_body(const httplib::Request &req);

}  // namespace standin
