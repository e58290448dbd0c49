// duskreel-standin: a loopback HTTPS double of the catalogue service.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "standin.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char *kHost = "127.0.0.1";
constexpr std::size_t kWorkers = 48;  // each kept-alive connection holds a worker

struct Options {
    int port = 0;
    std::string cert_dir;
    bool log = false;
};

tl::expected<fs::path, std::string> cert_file(const fs::path &dir, const char *name) {
    const fs::path p = dir / name;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return tl::make_unexpected(fmt::format("missing {}", p.string()));
    return fs::canonical(p, ec);
}

// Counts finished handshakes; the SSL_CTX carries the counter to the callback.
void count_handshakes(SSL_CTX *ctx, standin::Traffic &traffic) {
    SSL_CTX_set_app_data(ctx, &traffic);
    SSL_CTX_set_info_callback(ctx, [](const SSL *ssl, int where, int) {
        if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
        auto *t = static_cast<standin::Traffic *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
        if (t) t->tls_handshake_done();
    });
}

int run(const Options &opt) {
    auto ca = cert_file(opt.cert_dir, "ca.pem");
    auto cert = cert_file(opt.cert_dir, "server.pem");
    auto key = cert_file(opt.cert_dir, "server.key");
    for (const auto *f : {&ca, &cert, &key}) {
        if (!*f) {
            std::cerr << "duskreel-standin: " << f->error() << " (run tools/standin/make-certs DIR)\n";
            return 2;
        }
    }

    // Stop signals are taken by one waiting thread, never by the workers.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    httplib::SSLServer server(cert->c_str(), key->c_str());
    if (!server.is_valid()) {
        std::cerr << "duskreel-standin: cannot load the server certificate or key from " << opt.cert_dir << "\n";
        return 2;
    }
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server.set_tcp_nodelay(true);  // small answers would otherwise wait for delayed acknowledgements
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(10);
    if (opt.log) {
        server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
            std::cerr << fmt::format("{} {} {}\n", req.method, req.target, res.status);
        });
    }

    int port = opt.port;
    if (port == 0) {
        port = server.bind_to_any_port(kHost);
    } else if (!server.bind_to_port(kHost, port)) {
        port = -1;
    }
    if (port <= 0) {
        std::cerr << "duskreel-standin: cannot listen on " << kHost << ":" << opt.port << "\n";
        return 1;
    }

    const std::string base = fmt::format("https://{}:{}", kHost, port);
    standin::Standin state(base);
    count_handshakes(server.ssl_context(), state.traffic);
    standin::install_standin(server, state);

    std::atomic<bool> stopping{false};
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        stopping = true;
        server.stop();
    });

    std::cout << "ready " << base << " " << ca->string() << std::endl;
    const bool ok = server.listen_after_bind();
    if (!stopping) {
        server.stop();
        pthread_kill(waiter.native_handle(), SIGTERM);
    }
    waiter.join();
    return ok || stopping ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    CLI::App app{"Loopback HTTPS stand-in of the Duskreel catalogue service"};
    app.add_option("--port", opt.port, "port to listen on, 0 = any free port")->check(CLI::Range(0, 65535));
    app.add_option("--cert-dir", opt.cert_dir, "folder with ca.pem, server.pem and server.key")->required();
    app.add_flag("--log", opt.log, "write one line per request to standard error");
    CLI11_PARSE(app, argc, argv);
    return run(opt);
}
