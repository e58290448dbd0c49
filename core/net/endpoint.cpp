/*
 * Works out the service's address and the extra authority to accept for it. The address comes from
 * the environment, else the configuration file, else the build default, and the authority file can
 * be overridden on its own. Problems are gathered as text instead of ending the search, so the
 * caller still gets an endpoint. The authority is read last, once its path is settled.
 */
#include "core/net/endpoint.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/os/os.hpp"

namespace ferrow_core {
namespace {

// Far more than any configuration or bundle of authorities.
constexpr std::size_t max_file_bytes = 1 << 20;

// The carriage return is cut only at the end, where files with CRLF line ends leave one.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

void note(std::string& problem, std::string text) {
  if (!problem.empty()) problem += "; ";
  problem += text;
}

// The authority file's text; a file that cannot be read is a problem, and no authority is added.
void read_authority(ServiceEndpoint& endpoint) {
  // No path means no extra authority, which is not a problem to report.
  if (endpoint.ca_file.empty()) return;
  auto text = platform::read_regular_file(endpoint.ca_file, max_file_bytes);
  if (text) endpoint.ca_pem = std::move(*text);
  else note(endpoint.problem, fmt::format("cannot read the authority file {}", endpoint.ca_file.string()));
}

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as not set.
  return value && *value ? value : nullptr;
}

}  // namespace

ServiceEndpoint read_service_configuration(std::string_view text) {
  ServiceEndpoint endpoint;
  int number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = trimmed(text.substr(0, end));
    // The last line needs no newline: without one, the rest of the text is the line and the loop
    // ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    // Splits at the first equals sign, so "ca_file = a=b.pem" gives the value "a=b.pem". When a
    // key is repeated, the last line wins.
    const auto equals = line.find('=');
    const auto key = trimmed(line.substr(0, equals));
    const auto value = equals == std::string_view::npos ? std::string_view() : trimmed(line.substr(equals + 1));
    if (equals != std::string_view::npos && key == "base" && !value.empty()) endpoint.base = value;
    else if (equals != std::string_view::npos && key == "ca_file" && !value.empty()) endpoint.ca_file = std::string(value);
    else note(endpoint.problem, fmt::format("line {} is not \"base = …\" or \"ca_file = …\"", number));
  }
  return endpoint;
}

void read_authority_file(ServiceEndpoint& endpoint) {
  // Cleared first, so a failed read leaves no text from an earlier file.
  endpoint.ca_pem.clear();
  read_authority(endpoint);
}

ServiceEndpoint find_service(const std::filesystem::path& configuration_file, std::string_view build_default) {
  ServiceEndpoint endpoint;
  // When this is set the configuration file is not read at all, so its ca_file line has no effect
  // either.
  if (const char* base = environment("FERROW_SERVICE_BASE")) {
    endpoint.base = base;
    endpoint.found_in = "FERROW_SERVICE_BASE";
    endpoint.named_by_environment = true;
  } else if (auto text = platform::read_regular_file(configuration_file, max_file_bytes); text) {
    endpoint = read_service_configuration(*text);
    if (!endpoint.problem.empty()) endpoint.problem = fmt::format("{}: {}", configuration_file.string(), endpoint.problem);
    endpoint.found_in = configuration_file.string();
  }
  // A file without a base line lands here too: its ca_file and problem are kept, while the address
  // is the build's.
  if (endpoint.base.empty()) {
    endpoint.base = build_default;
    endpoint.found_in = "the build";
  }
  // Must come before the read below, which loads whatever path is set by then.
  if (const char* ca_file = environment("FERROW_CA_FILE")) endpoint.ca_file = ca_file;
  read_authority(endpoint);
  return endpoint;
}

}  // namespace ferrow_core
