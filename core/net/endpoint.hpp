#pragma once
// Where the catalogue service is, found once at start and handed to everything that talks to it
// (the service client, the web views' trust, the pages' content-security policy, the pages): its
// address and the extra authority that vouches for it, trusted for the service only.
#include <filesystem>
#include <string>
#include <string_view>

namespace ferrow_core {

struct ServiceEndpoint {
  std::string base;               // "https://127.0.0.1:47331"
  std::filesystem::path ca_file;  // empty: the system's authorities only
  std::string ca_pem;             // the text of ca_file, read once
  std::string found_in;           // where the address came from, for the log
  bool named_by_environment = false;  // FERROW_SERVICE_BASE: used as it is, nothing started for it
  std::string problem;            // what was wrong with the configuration, when something was
};

// The configuration file's `base = …` and `ca_file = …` lines ('#' starts a comment); other
// lines are named in `problem` and skipped.
ServiceEndpoint read_service_configuration(std::string_view text);

// Reads ca_file's text into ca_pem; a file that cannot be read is noted in `problem`.
void read_authority_file(ServiceEndpoint& endpoint);

// FERROW_SERVICE_BASE and FERROW_CA_FILE first (development and tests), then the configuration
// file (written by the service's setup), then the build's default.
ServiceEndpoint find_service(const std::filesystem::path& configuration_file, std::string_view build_default);

}  // namespace ferrow_core
