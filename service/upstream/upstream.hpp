#pragma once
// The service's client of one upstream (TMDB, SearXNG, a chat-completions server): JSON over
// HTTPS with libcurl, answers kept for a while, identical requests under way shared, a request
// budget, and back-off when the upstream says 429. Errors come back as the Failure the route answers.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/parts/contract.hpp"

namespace duskreel_service {

struct UpstreamOptions {
  std::string name;  // in error texts and the log: "TMDB", "SearXNG", "the assistant"
  std::string base;  // "https://api.themoviedb.org", or a loopback fake's address in tests
  std::optional<std::string> bearer;  // sent as "Authorization: Bearer …"; never logged
  std::string ca_file;  // extra authorities to trust (the tests' fakes); empty: the system's
  double requests_per_second = 40;  // the budget: a token bucket of this rate…
  int burst = 40;                   // …and this size
  std::chrono::milliseconds timeout{8000};
  std::size_t max_body = 8u << 20;
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

class Upstream {
 public:
  virtual ~Upstream() = default;
  // GET base + path (with its query) as JSON. A copy younger than max_age is answered from memory
  // without asking; identical requests under way share one fetch; a request that cannot get a
  // token of the budget before its deadline fails with 503.
  virtual Result<nlohmann::json> get_json(const std::string& path, std::chrono::seconds max_age,
                                          Deadline deadline = std::nullopt) = 0;
  // The copy younger than max_age that get_json kept for the path, without asking or waiting;
  // none when there is none.
  virtual std::optional<nlohmann::json> kept(const std::string& path, std::chrono::seconds max_age) {
    (void)path, (void)max_age;
    return std::nullopt;
  }
  virtual Result<nlohmann::json> post_json(const std::string& path, const nlohmann::json& body) = 0;
  // POSTs and hands each piece of the answer's body to on_bytes as it arrives (false stops). An
  // error status before the body is the answer.
  virtual Result<void> post_stream(const std::string& path, const nlohmann::json& body,
                                   const std::function<bool(std::string_view)>& on_bytes) = 0;
};

std::unique_ptr<Upstream> make_upstream(UpstreamOptions options);

}  // namespace duskreel_service
