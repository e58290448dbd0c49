#include "core/backends/gtk/gtk_trust.hpp"

#include <cstdlib>

#include "core/base/log.hpp"
#include "core/net/url.hpp"
#include "core/backends/gtk/gtk_main.hpp"

namespace ferrow_core::platform::gtk {
namespace {

constexpr guint connect_timeout_s = 5;

struct Outcome {
  GObjectPtr<GTlsCertificate> certificate;  // none: the service did not check out
  std::string problem;
};

// A TLS client connection that checks its peer against these authorities only. They are given as
// the connection is made: one made without them loads the whole system trust store first (several
// MB), only to have it replaced.
GObjectPtr<GIOStream> tls_client(GIOStream* tcp, GSocketConnectable* identity, GTlsDatabase* authorities,
                                 GError** error) {
  GTlsBackend* backend = g_tls_backend_get_default();
  if (!g_tls_backend_supports_tls(backend)) {
    g_set_error_literal(error, G_TLS_ERROR, G_TLS_ERROR_UNAVAILABLE, "TLS support is not available");
    return nullptr;
  }
  return adopt(static_cast<GIOStream*>(g_initable_new(g_tls_backend_get_client_connection_type(backend), nullptr,
                                                      error, "base-io-stream", tcp, "server-identity", identity,
                                                      "database", authorities, nullptr)));
}

// The certificate the service presents, when it checks out against the authorities in ca_file.
// Blocking: runs off the main thread.
Outcome verified_certificate(const std::string& ca_file, const std::string& host, guint16 port,
                             GCancellable* cancel) {
  Outcome outcome;
  g_autoptr(GError) error = nullptr;
  auto authorities = adopt(g_tls_file_database_new(ca_file.c_str(), &error));
  if (!authorities) {
    outcome.problem = error->message;
    return outcome;
  }
  auto client = adopt(g_socket_client_new());
  g_socket_client_set_timeout(client.get(), connect_timeout_s);
  auto tcp = adopt(g_socket_client_connect_to_host(client.get(), host.c_str(), port, cancel, &error));
  if (!tcp) {
    outcome.problem = error->message;
    return outcome;
  }
  auto identity = adopt(g_network_address_new(host.c_str(), port));
  auto tls = tls_client(G_IO_STREAM(tcp.get()), identity.get(), G_TLS_DATABASE(authorities.get()), &error);
  if (!tls) {
    outcome.problem = error->message;
    return outcome;
  }
  if (g_tls_connection_handshake(G_TLS_CONNECTION(tls.get()), cancel, &error)) {
    outcome.certificate = retain(g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(tls.get())));
  } else {
    outcome.problem = error->message;
  }
  g_io_stream_close(G_IO_STREAM(tls.get()), nullptr, nullptr);
  return outcome;
}

}  // namespace

ServiceTrust::ServiceTrust() : cancel_(adopt(g_cancellable_new())) {}

ServiceTrust::~ServiceTrust() {
  g_cancellable_cancel(cancel_.get());
  if (thread_.joinable()) thread_.join();
}

void ServiceTrust::start(const std::string& service_base, const std::filesystem::path& ca_file,
                         std::function<void()> on_settled) {
  const auto service = Url::parse(service_base);
  if (ca_file.empty() || !service || service->scheme() != "https") {
    on_settled();
    return;
  }
  // What the main thread needs once the check is done.
  struct Settle {
    std::string base;
    std::string host;
    std::function<void()> on_settled;
    Outcome outcome;
  };
  auto settle = std::make_shared<Settle>(Settle{service->base(), service->host(), std::move(on_settled), {}});
  const auto port = static_cast<guint16>(service->port_or_default());
  thread_ = std::thread([this, settle, ca_file = ca_file.string(), port] {
    settle->outcome = verified_certificate(ca_file, settle->host, port, cancel_.get());
    post_to_main([this, settle] {
      auto logger = log::get("ferrow_core::shell");
      if (const auto& certificate = settle->outcome.certificate; certificate && context_) {
        webkit_web_context_allow_tls_certificate_for_host(context_.get(), certificate.get(), settle->host.c_str());
        logger->info("the pages trust the certificate of {}", settle->host);
      } else {
        const auto& problem = settle->outcome.problem;
        logger->warn("the pages do not trust {}: {}", settle->base, problem.empty() ? "no certificate" : problem);
      }
      settle->on_settled();
    });
  });
}

}  // namespace ferrow_core::platform::gtk
