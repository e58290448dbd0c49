/*
 * Decides at start whether to run the service program as a child process, and keeps that child for
 * as long as the object lives. The path runs from a check of the endpoint, through a probe of its
 * port, to a start that waits for the ready line and copies the announced values into the
 * endpoint. The object handed back is never null; it holds no child when nothing was started. The
 * mutex guards the child, which a restart replaces while others may ask whether there is one.
 */
#include "core/start/local_service.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/net/url.hpp"

namespace ferrow_core {
namespace {

// The service prints a few lines at most before it is ready (none today).
constexpr int max_lines_before_ready = 20;

bool on_this_computer(const Url& url) { return url.host() == "127.0.0.1" || url.host() == "localhost"; }

// The loopback port the endpoint names, when the application may start a service for it.
std::optional<int> startable_port(const ServiceEndpoint& endpoint) {
  if (endpoint.named_by_environment) return std::nullopt;
  auto url = Url::parse(endpoint.base);
  if (!url || url->scheme() != "https" || !on_this_computer(*url)) return std::nullopt;
  return url->port_or_default();
}

}  // namespace

std::optional<ReadyLine> parse_ready_line(std::string_view line) {
  constexpr std::string_view word = "ready ";
  if (!line.starts_with(word)) return std::nullopt;
  line.remove_prefix(word.size());
  const auto space = line.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  ReadyLine ready{std::string(line.substr(0, space)), std::filesystem::path(line.substr(space + 1))};
  auto url = Url::parse(ready.base);
  // A relative path would depend on this process's working directory, so it is refused; so is an
  // empty one, which is not absolute either.
  if (!url || !on_this_computer(*url) || !ready.ca_file.is_absolute()) return std::nullopt;
  return ready;
}

tl::expected<std::pair<platform::ChildProcess, ReadyLine>, std::string> LocalService::start(
    const std::filesystem::path& program) {
  auto child = platform::ChildProcess::start(program, {"serve"});
  if (!child) return tl::unexpected(child.error());
  const auto deadline = std::chrono::steady_clock::now() + start_wait;
  for (int line = 0; line < max_lines_before_ready; ++line) {
    // One deadline covers all the lines: if the first takes 4 of the 15 seconds, the next read may
    // wait 11. A chatty program can't extend the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // At least one millisecond, so that a deadline already passed never becomes a zero or negative
    // wait.
    auto text = child->read_line(std::max(left, std::chrono::milliseconds(1)));
    if (!text) return tl::unexpected(text.error());
    if (auto ready = parse_ready_line(*text)) {
      child->close_output();
      return std::pair{std::move(*child), std::move(*ready)};
    }
  }
  // Reached when twenty lines went by without a valid ready line. The child is still local here,
  // so returning destroys it, which stops the process as the reset in restart does.
  return tl::unexpected(std::string("it never said it was ready"));
}

std::shared_ptr<LocalService> LocalService::ensure(ServiceEndpoint& endpoint, const std::filesystem::path& program) {
  auto service = std::make_shared<LocalService>();
  service->program_ = program;
  const auto port = startable_port(endpoint);
  std::error_code error;
  if (!port || program.empty() || !std::filesystem::is_regular_file(program, error)) return service;
  auto logger = log::get("ferrow_core");
  // A service that already answers is used but not owned: started_here stays false and restart
  // refuses it.
  if (platform::loopback_port_answers(*port)) {
    logger->info("the catalogue service answers at {}", endpoint.base);
    return service;
  }
  auto started = start(program);
  if (!started) {
    logger->warn("cannot start the catalogue service {}: {}", program.string(), started.error());
    return service;
  }
  auto& [child, ready] = *started;
  logger->info("started the catalogue service {} (process {}) at {}", program.string(), child.id(), ready.base);
  // The announced address wins over the configured one, and its port may differ from the one
  // probed above.
  endpoint.base = ready.base;
  endpoint.ca_file = ready.ca_file;
  endpoint.found_in = fmt::format("{}, started by this program", program.filename().string());
  // The new ca_file has to be set before this call, which gets nothing but the endpoint.
  read_authority_file(endpoint);
  // No lock is needed yet, as no one else has the object before it is returned.
  service->child_ = std::move(child);
  return service;
}

bool LocalService::started_here() const {
  std::lock_guard lock(mutex_);
  return child_.has_value();
}

// Holds the mutex through the whole start, so started_here can block for as long as start waits.
tl::expected<void, std::string> LocalService::restart() {
  std::lock_guard lock(mutex_);
  if (!child_) return tl::unexpected(std::string("the catalogue service was not started by this program"));
  child_.reset();  // stops it: the port is free again
  auto started = start(program_);
  if (!started) return tl::unexpected(fmt::format("the catalogue service did not start again: {}", started.error()));
  // Only the process is kept from the new start; its ready line is dropped, which relies on the
  // service keeping its address.
  child_ = std::move(started->first);
  log::get("ferrow_core")->info("restarted the catalogue service (process {})", child_->id());
  return {};
}

}  // namespace ferrow_core
