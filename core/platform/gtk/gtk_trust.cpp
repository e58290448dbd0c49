/*
 * Makes one TLS connection to the service and registers the certificate it presents with WebKit
 * for that host. trust_service_certificate returns early unless there is an authority file and an
 * https address with a host, then leaves the network work to verified_certificate. That helper
 * returns an owned reference, or null with the reason in problem. Everything runs synchronously,
 * so the caller waits for the connection.
 */
#include "core/platform/gtk/gtk_trust.hpp"

#include <cstdlib>

#include "core/log.hpp"

namespace ferrow_core::platform::gtk {
namespace {

constexpr guint connect_timeout_s = 5;

// The certificate the service presents, when it checks out against the authorities in ca_file.
GTlsCertificate* verified_certificate(const char* ca_file, const char* host, guint16 port, std::string& problem) {
  // One GError serves all the steps. Each step runs only if the one before succeeded, so a set
  // error is never passed on to another call.
  GError* error = nullptr;
  GTlsDatabase* authorities = g_tls_file_database_new(ca_file, &error);
  GSocketClient* client = g_socket_client_new();
  GSocketConnection* tcp = nullptr;
  GIOStream* tls = nullptr;
  // The name the certificate has to match in the handshake.
  GSocketConnectable* identity = g_network_address_new(host, port);
  GTlsCertificate* certificate = nullptr;
  if (authorities) {
    g_socket_client_set_timeout(client, connect_timeout_s);
    tcp = g_socket_client_connect_to_host(client, host, port, nullptr, &error);
  }
  if (tcp) tls = g_tls_client_connection_new(G_IO_STREAM(tcp), identity, &error);
  if (tls) {
    // Must come before the handshake, which otherwise checks against the system's default
    // authorities.
    g_tls_connection_set_database(G_TLS_CONNECTION(tls), authorities);
    if (g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, &error)) {
      certificate = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(tls));
      // The connection owns the certificate it returns; this extra reference keeps it alive after
      // the connection is released below.
      if (certificate) g_object_ref(certificate);
    }
    g_io_stream_close(tls, nullptr, nullptr);
  }
  if (error) problem = error->message;
  g_clear_error(&error);
  if (tls) g_object_unref(tls);
  if (tcp) g_object_unref(tcp);
  g_object_unref(identity);
  g_object_unref(client);
  if (authorities) g_object_unref(authorities);
  return certificate;
}

}  // namespace

void trust_service_certificate(WebKitWebContext* context, const std::string& service_base) {
  const char* ca_file = std::getenv("FERROW_CA_FILE");
  if (!ca_file || !*ca_file) return;
  auto logger = log::get("ferrow_core::shell");
  GUri* uri = g_uri_parse(service_base.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri || g_strcmp0(g_uri_get_scheme(uri), "https") != 0 || !g_uri_get_host(uri)) {
    if (uri) g_uri_unref(uri);
    return;
  }
  // Copied because the host text belongs to uri, which is freed next.
  const std::string host = g_uri_get_host(uri);
  const int port = g_uri_get_port(uri);
  g_uri_unref(uri);
  std::string problem;
  GTlsCertificate* certificate =
      verified_certificate(ca_file, host.c_str(), static_cast<guint16>(port > 0 ? port : 443), problem);
  if (!certificate) {
    logger->warn("the pages do not trust {}: {}", service_base, problem.empty() ? "no certificate" : problem);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  g_object_unref(certificate);
  logger->info("the pages trust the certificate of {} (from FERROW_CA_FILE)", host);
}

}  // namespace ferrow_core::platform::gtk
