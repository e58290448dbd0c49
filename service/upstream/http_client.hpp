#pragma once
// One upstream's HTTP with libcurl: the checked base address, the key, the trusted authorities, one
// easy handle per exchange over a shared connection cache. It says what came back; what that means
// for a route is the Upstream's to decide.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "service/upstream/upstream.hpp"

namespace duskreel_service::upstream {

struct Exchange {
  enum class Outcome {
    answered,   // a status, and the body (of an error: its start)
    no_answer,  // no status, or a success broken off: network failure, timeout, a stalled stream
    untrusted,  // the certificate did not verify
    too_long,   // a success longer than max_body
    stopped,    // the reader of a stream answered false
  };
  Outcome outcome = Outcome::no_answer;
  long status = 0;
  std::string body;                  // a JSON answer's text, or an error answer's start
  std::string upstream_words;        // an error answer's own text ({"error": …}), one line
  std::string detail;                // why there was no answer
  bool delivered = false;            // a stream handed bytes on
  std::optional<std::chrono::seconds> retry_after;

  bool success() const { return outcome == Outcome::answered && status >= 200 && status <= 299; }
};

class HttpClient {
 public:
  enum class Method { get, post, stream };

  // Fails with what is wrong with the options: an address that is not https:// (plain http:// only
  // on loopback), an unreadable authority file, a key with a line break.
  static tl::expected<std::unique_ptr<HttpClient>, std::string> create(const UpstreamOptions& options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One exchange at base + path; `body` is JSON text for the POSTs; a stream hands its successful
  // body to on_bytes and has no overall timeout, only an idle one. Thread-safe.
  Exchange perform(Method method, const std::string& path, const std::string* body,
                   const std::function<bool(std::string_view)>* on_bytes = nullptr) const;


 private:
  struct Settings;
  explicit HttpClient(std::unique_ptr<Settings> settings);
  std::unique_ptr<Settings> settings_;
};

// The path as a log shows it: the query's names, never its values ("/search?q=…&api_key=…").
std::string loggable_path(std::string_view path);

}  // namespace duskreel_service::upstream
