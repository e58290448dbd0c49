// The wrapper every route goes through: counting, fault switches, CORS and
// writing an Answer onto the wire (whole, streamed, or cut short).
#include <sys/socket.h>

#include <memory>
#include <thread>

#include <openssl/ssl.h>

#include "service.hpp"

namespace standin {

namespace {

constexpr const char *kControlPrefix = "/__control/";

bool is_control(const std::string &path) { return path.rfind(kControlPrefix, 0) == 0; }

// The app's pages run on their own origins and call the service directly.
void allow_origin(const httplib::Request &req, httplib::Response &res) {
    const auto origin = req.get_header_value("Origin");
    res.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
    res.set_header("Vary", "Origin");
}

// Drops the connection without a byte of answer: the client sees the socket
// close where it expects a status line.
void drop_connection(const httplib::Request &req) {
    if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
}

void write_stream(const Answer &a, httplib::Response &res) {
    auto pieces = std::make_shared<std::vector<std::string>>(a.pieces);
    const std::size_t limit = a.cut ? pieces->size() / 2 : pieces->size();
    auto next = std::make_shared<std::size_t>(0);
    const auto gap = a.gap;
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(a.content_type, [pieces, next, limit, gap](std::size_t, httplib::DataSink &sink) {
        if (*next >= limit) {
            if (limit < pieces->size()) return false;  // cut: abort the stream mid-way
            sink.done();
            return true;
        }
        if (*next > 0 && gap.count() > 0) std::this_thread::sleep_for(gap);
        const auto &piece = (*pieces)[(*next)++];
        return sink.write(piece.data(), piece.size());
    });
}

void write_cut(const Answer &a, httplib::Response &res) {
    auto body = std::make_shared<std::string>(a.body);
    res.set_content_provider(body->size(), a.content_type, [body](std::size_t offset, std::size_t, httplib::DataSink &sink) {
        const std::size_t half = body->size() / 2;
        if (offset < half) sink.write(body->data() + offset, half - offset);
        return false;  // the client was promised the whole body
    });
}

void write_answer(const Answer &a, httplib::Response &res) {
    res.status = a.status;
    if (!a.pieces.empty())
        write_stream(a, res);
    else if (a.cut)
        write_cut(a, res);
    else
        res.set_content(a.body, a.content_type);
}

void serve(ServiceState &state, const Route &route, const httplib::Request &req, httplib::Response &res) {
    state.traffic.record(req.path, req.target);
    if (req.method == "POST") state.traffic.record_post(req.path, req.body);
    const auto fault = state.faults.take(req.path);
    if (fault && fault->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
    if (fault && fault->close) {
        drop_connection(req);
        return;
    }
    Answer a = fault && replaces_answer(*fault) ? fault_answer(*fault) : route(req);
    if (fault) spoil(a, *fault);
    allow_origin(req, res);
    write_answer(a, res);
}

httplib::Server::Handler control_handler(Route route) {
    return [route = std::move(route)](const httplib::Request &req, httplib::Response &res) {
        // A JSON content type forces a browser preflight, which control paths
        // refuse, so a web page cannot flip the switches.
        if (req.method == "POST" && req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            write_answer(error_answer(415, "control requests need content-type application/json"), res);
            return;
        }
        write_answer(route(req), res);
    };
}

void preflight(const httplib::Request &req, httplib::Response &res) {
    if (is_control(req.path)) {
        res.status = 403;
        return;
    }
    allow_origin(req, res);
    const auto asked = req.get_header_value("Access-Control-Request-Headers");
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", asked.empty() ? "content-type" : asked);
    res.set_header("Access-Control-Max-Age", "600");
    if (req.get_header_value("Access-Control-Request-Private-Network") == "true")
        res.set_header("Access-Control-Allow-Private-Network", "true");
    res.status = 204;
}

}  // namespace

tl::expected<nlohmann::json, std::string> json_body(const httplib::Request &req) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return tl::make_unexpected("body is not valid JSON");
    if (!body.is_object()) return tl::make_unexpected("body must be a JSON object");
    return body;
}

void add_route(httplib::Server &server, ServiceState &state, Method method, const std::string &pattern, Route route) {
    auto handler = [&state, route = std::move(route)](const httplib::Request &req, httplib::Response &res) {
        serve(state, route, req, res);
    };
    if (method == Method::get)
        server.Get(pattern, handler);
    else
        server.Post(pattern, handler);
}

void add_control(httplib::Server &server, Method method, const std::string &pattern, Route route) {
    auto handler = control_handler(std::move(route));
    if (method == Method::get)
        server.Get(pattern, handler);
    else
        server.Post(pattern, handler);
}

void install_service(httplib::Server &server, ServiceState &state) {
    install_control_routes(server, state);
    install_api_routes(server, state);
    install_page_routes(server, state);
    server.Options(".*", preflight);
    const auto control_missing = [](const httplib::Request &) { return error_answer(404, "no such control"); };
    add_control(server, Method::get, "/__control/.*", control_missing);
    add_control(server, Method::post, "/__control/.*", control_missing);
    const auto missing = [](const httplib::Request &) { return error_answer(404, "not found"); };
    add_route(server, state, Method::get, ".*", missing);
    add_route(server, state, Method::post, ".*", missing);
    server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        write_answer(error_answer(500, "internal error"), res);
    });
}

}  // namespace standin
