#include "service/program/serve.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <spdlog/spdlog.h>

#include "service/parts/routes.hpp"
#include "service/program/announce.hpp"
#include "service/program/config_file.hpp"
#include "service/program/exit_codes.hpp"
#include "service/program/parts.hpp"
#include "service/program/tls.hpp"

namespace duskreel_service {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHost = "127.0.0.1";
// The address a Duskreel without a connection file tries first; any free port when it is taken.
constexpr int kFirstChoicePort = DUSKREEL_SERVICE_FIRST_PORT;
constexpr std::size_t kWorkers = 48;  // each kept-alive connection holds a worker
constexpr std::size_t kLoggedPathLength = 200;

// Paths only (a query may carry a token), without what could forge a log line.
std::string loggable(const std::string& path) {
  std::string shown = path.substr(0, kLoggedPathLength);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return shown;
}

void configure(httplib::Server& server) {
  // Not the library's SO_REUSEPORT: a second service of the user must fail to take the port, not
  // share its connections with the first.
  server.set_socket_options([](socket_t socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server.set_tcp_nodelay(true);  // small answers would otherwise wait for delayed acknowledgements
  server.set_keep_alive_max_count(1000);
  server.set_keep_alive_timeout(10);
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    spdlog::info("{} {} {}", req.method, loggable(req.path), res.status);
  });
}

// The kept port, or a free one at the first start.
tl::expected<int, std::string> bind_port(httplib::Server& server, const std::optional<int>& kept,
                                    const fs::path& config_file) {
  if (!kept) {
    if (server.bind_to_port(kHost, kFirstChoicePort)) return kFirstChoicePort;
    const int port = server.bind_to_any_port(kHost);
    if (port > 0) return port;
    return tl::unexpected(fmt::format("cannot listen on {}: no free port", kHost));
  }
  if (server.bind_to_port(kHost, *kept)) return *kept;
  return tl::unexpected(fmt::format("cannot listen on {}:{} (is another program using it?); the port is kept in {}",
                                    kHost, *kept, config_file.string()));
}

// Stop signals go to one waiting thread, never to the workers: blocked before any thread starts.
sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return signals;
}

// Serves until a stop signal; the requests under way finish before listen returns.
int listen_until_stopped(httplib::Server& server, const sigset_t& signals) {
  std::atomic<bool> stopping{false};
  std::thread waiter([&] {
    int signal_number = 0;
    sigwait(&signals, &signal_number);
    stopping = true;
    server.stop();
  });
  const bool ok = server.listen_after_bind();
  if (!stopping) {
    server.stop();
    pthread_kill(waiter.native_handle(), SIGTERM);
  }
  waiter.join();
  if (stopping) spdlog::info("stopped");
  return ok || stopping ? kExitOk : kExitFailure;
}

int failed(const std::string& text, int code = kExitFailure) {
  spdlog::error("{}", text);
  return code;
}

}  // namespace

int serve(const fs::path& config_file, const fs::path& data_dir, const fs::path& app_connection_file) {
  const sigset_t signals = block_stop_signals();
  auto loaded = load_config(config_file);
  if (!loaded) return failed(loaded.error(), kExitUsage);
  ServiceConfig config = loaded->value_or(ServiceConfig{});
  if (auto complete = check_complete(config); !complete)
    return failed(fmt::format("{}: {}", config_file.string(), complete.error()), kExitUsage);

  auto tls = ensure_tls(data_dir);
  if (!tls) return failed(fmt::format("the service's certificate: {}", tls.error()));
  std::unique_ptr<ChosenParts> chosen;  // declared first: the server's handlers use it to the end
  httplib::SSLServer server(tls->server_cert.c_str(), tls->server_key.c_str());
  if (!server.is_valid()) return failed(fmt::format("cannot load {} and {}", tls->server_cert.string(),
                                                    tls->server_key.string()));
  configure(server);
  auto port = bind_port(server, config.port, config_file);
  if (!port) return failed(port.error());
  const std::string base = fmt::format("https://{}:{}", kHost, *port);

  const fs::path store = config.store.empty() ? data_dir / "service.sqlite" : fs::path(config.store);
  auto made = ChosenParts::make(config, store, base);
  if (!made) return failed(made.error());
  chosen = std::move(*made);
  if (!config.port) {
    config.port = *port;
    if (auto saved = save_config(config_file, config); !saved)
      return failed(fmt::format("cannot keep the port {}: {}", *port, saved.error()));
  }
  install_contract(server, chosen->parts());

  spdlog::info("catalogue {}, web results {}, assistant {}; links in {}", name_of(config.catalogue),
               name_of(config.web), name_of(config.assistant), store.string());
  spdlog::info("serving {}; its authority is {} (trust it for this service only)", base, tls->ca_cert.string());
  if (!app_connection_file.empty()) {
    auto told = announce(app_connection_file, base, tls->ca_cert);
    if (told) spdlog::info("{}", *told);
    else spdlog::warn("cannot tell Duskreel where this service is: {}", told.error());
  }
  fmt::print("ready {} {}\n", base, tls->ca_cert.string());
  std::fflush(stdout);
  return listen_until_stopped(server, signals);
}

}  // namespace duskreel_service
