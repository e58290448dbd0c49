#pragma once
// The stand-in: the contract's routes over the demo parts, each through the fault switches and
// counters, and the control routes that set them.
#include <string>
#include <utility>

#include <httplib.h>

#include "about_switch.hpp"
#include "faults.hpp"
#include "service/parts/demo_assistant.hpp"
#include "service/parts/demo_catalogue.hpp"
#include "service/parts/demo_web.hpp"
#include "service/parts/memory_links.hpp"
#include "service/parts/routes.hpp"
#include "traffic.hpp"

namespace standin {

// Everything the routes share, owned by main for the life of the server.
struct Standin {
    explicit Standin(std::string base_url)
        : base(std::move(base_url)), catalogue(base), web(catalogue), switched_catalogue(catalogue, about),
          switched_web(web, about) {}
    std::string base;
    duskreel_service::DemoCatalogue catalogue;
    duskreel_service::DemoWebResults web;
    // What /api/about says, as POST /__control/about sets it; the routes see the demo parts through it.
    AboutSwitch about;
    SwitchedCatalogue switched_catalogue;
    SwitchedWebResults switched_web;
    duskreel_service::DemoAssistant assistant;
    duskreel_service::MemoryLinks links;
    FaultTable faults;
    Traffic traffic;
};

enum class Method { get, post };

// Registers a control route: plain JSON, no faults, not counted, no CORS.
void add_control(httplib::Server &server, Method method, const std::string &pattern, duskreel_service::Handler route);
void install_control_routes(httplib::Server &server, Standin &standin);
// The control routes, then the contract's routes over the demo parts, each counted and subject
// to faults.
void install_standin(httplib::Server &server, Standin &standin);

}  // namespace standin
