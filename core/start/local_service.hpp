#pragma once
// The catalogue service on this computer. When the application's service is a loopback address that
// the environment did not name and nothing answers there, the application starts the service
// program installed beside it, takes the address and authority the service announces, and stops it
// again when it quits: nothing of the application keeps running after the user quits it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "core/net/endpoint.hpp"
#include "core/os/process.hpp"

namespace ferrow_core {

// What the service prints once it listens: "ready <base> <authority file>".
struct ReadyLine {
  std::string base;
  std::filesystem::path ca_file;
};
std::optional<ReadyLine> parse_ready_line(std::string_view line);

class LocalService {
 public:
  // How long a start may take: the first one makes the service's authority and certificate.
  static constexpr std::chrono::seconds start_wait{15};

  // Starts `program serve` when the endpoint asks for it (see above) and points the endpoint at
  // what it announced; otherwise, or when the program is missing, changes nothing. A service that
  // fails to start is logged, and the endpoint stays as configured.
  static std::shared_ptr<LocalService> ensure(ServiceEndpoint& endpoint, const std::filesystem::path& program);

  // Whether this application started the service (and so can start it again).
  bool started_here() const;
  const std::filesystem::path& program() const { return program_; }
  // Stops the service it started and starts it again, to take a changed configuration; its
  // address is kept by the service. An error text when it does not come back.
  tl::expected<void, std::string> restart();

 private:
  static tl::expected<std::pair<platform::ChildProcess, ReadyLine>, std::string> start(
      const std::filesystem::path& program);

  std::filesystem::path program_;
  mutable std::mutex mutex_;
  std::optional<platform::ChildProcess> child_;
};

}  // namespace ferrow_core
