#pragma once
// The service client: one HTTPS client for the whole process, the response cache and the
// offline state.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace ferrow_core {

class App;
class Db;

struct FetchResult {
  nlohmann::json data;  // objects keep one member per name, in ascending byte order
  std::string source;   // "live", "cache" or "stale"
  std::int64_t fetched_at = 0;

  nlohmann::ordered_json to_json() const;
};

// One GET as the network saw it.
struct HttpResponse {
  long status = 0;
  std::string body;  // as text: bytes that are not UTF-8 replaced
};

struct HttpFailure {
  bool before_response;  // no status line and headers arrived: the service is unreachable
  std::string message;
};

class Http {
 public:
  static tl::expected<std::shared_ptr<Http>, std::string> create(std::string base_url, const std::string& version);
  ~Http();
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  const std::string& base() const { return base_; }
  tl::expected<std::string, std::string> url_for(std::string_view path) const;
  std::string join_url(std::string_view path) const;
  void set_offline(const App* app, bool offline);
  bool offline() const { return offline_.load(); }

  tl::expected<FetchResult, std::string> fetch_cached(Db& db, const App* app, std::string_view path,
                                                      std::chrono::nanoseconds max_age);

  // One GET with the shared client; no cache, no offline bookkeeping.
  tl::expected<HttpResponse, HttpFailure> get(const std::string& url);

 private:
  struct Client;
  Http(std::string base, std::unique_ptr<Client> client);

  std::string base_;  // without trailing slashes
  std::unique_ptr<Client> client_;
  std::atomic<bool> offline_{false};
};

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);
// The first n Unicode scalar values of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);
std::int64_t now_ms();

}  // namespace ferrow_core
