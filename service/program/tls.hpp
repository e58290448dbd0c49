#pragma once
// The service's own certificate authority on loopback: made at the first start in the data folder,
// kept after. The application trusts ca.pem for the service only, never system-wide.
#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace duskreel_service {

struct TlsFiles {
  std::filesystem::path ca_cert;      // ca.pem: what the application trusts
  std::filesystem::path server_cert;  // server.pem: 127.0.0.1 and localhost, signed by the authority
  std::filesystem::path server_key;   // server.key (mode 0600)
};

// Makes what is missing in `folder`: the authority (ca.key, ca.pem) when it has none, a server
// certificate when it has none, when it is not the authority's or when it ends within weeks.
// What is there and sound is kept as it is.
tl::expected<TlsFiles, std::string> ensure_tls(const std::filesystem::path& folder);

}  // namespace duskreel_service
