// The wrapper every contract route goes through: counting and fault switches, then the answer
// written whole, streamed, or cut short.
#include <sys/socket.h>

#include <memory>
#include <thread>

#include <openssl/ssl.h>

#include "service/parts/demo_pages.hpp"
#include "standin.hpp"

namespace standin {

namespace {

using duskreel_service::Answer;
using duskreel_service::Handler;

// Drops the connection without a byte of answer: the client sees the socket
// close where it expects a status line.
void drop_connection(const httplib::Request &req) {
    if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
}

// Announces the whole body, sends half of it.
void write_cut(const Answer &a, httplib::Response &res) {
    res.status = a.status;
    auto body = std::make_shared<std::string>(a.body);
    res.set_content_provider(body->size(), a.content_type, [body](std::size_t offset, std::size_t, httplib::DataSink &sink) {
        const std::size_t half = body->size() / 2;
        if (offset < half) sink.write(body->data() + offset, half - offset);
        return false;  // the client was promised the whole body
    });
}

void serve(Standin &s, const Handler &route, const httplib::Request &req, httplib::Response &res) {
    s.traffic.record(req.path, req.target);
    if (req.method == "POST") s.traffic.record_post(req.path, req.body);
    const auto fault = s.faults.take(req.path);
    if (fault && fault->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
    if (fault && fault->close) {
        drop_connection(req);
        return;
    }
    Answer a = fault && replaces_answer(*fault) ? fault_answer(*fault) : route(req);
    if (fault) spoil(a, *fault);
    if (fault && fault->cut && !a.stream) {
        duskreel_service::allow_origin(req, res);
        write_cut(a, res);
        return;
    }
    duskreel_service::respond(req, res, a);
}

duskreel_service::RouteWrap faulted(Standin &s) {
    return [&s](const std::string &, Handler route) -> httplib::Server::Handler {
        return [&s, route = std::move(route)](const httplib::Request &req, httplib::Response &res) {
            serve(s, route, req, res);
        };
    };
}

}  // namespace

void add_control(httplib::Server &server, Method method, const std::string &pattern, Handler route) {
    auto handler = [route = std::move(route)](const httplib::Request &req, httplib::Response &res) {
        // A JSON content type forces a browser preflight, which control paths
        // refuse, so a web page cannot flip the switches.
        if (req.method == "POST" && req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            duskreel_service::write_answer(duskreel_service::error_answer(415, "control requests need content-type application/json"), res);
            return;
        }
        duskreel_service::write_answer(route(req), res);
    };
    if (method == Method::get)
        server.Get(pattern, handler);
    else
        server.Post(pattern, handler);
}

void install_standin(httplib::Server &server, Standin &s) {
    install_control_routes(server, s);
    const auto control_missing = [](const httplib::Request &) {
        return duskreel_service::error_answer(404, "no such control");
    };
    add_control(server, Method::get, "/__control/.*", control_missing);
    add_control(server, Method::post, "/__control/.*", control_missing);
    server.Options("/__control/.*", [](const httplib::Request &, httplib::Response &res) { res.status = 403; });
    duskreel_service::install_contract(
        server, {s.switched_catalogue, s.switched_web, s.assistant, s.links, s.base, duskreel_service::demo_catalogue_routes(s.catalogue)},
        faulted(s));
}

}  // namespace standin
