#pragma once
// The service client: one HTTPS client for the whole process, the response cache and the
// offline state.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/base/threads.hpp"
#include "core/data/db.hpp"
#include "core/net/url.hpp"

namespace ferrow_core {

class EventSink;

struct FetchResult {
  nlohmann::json data;  // objects keep one member per name, in ascending byte order
  std::string source;   // "live", "cache" or "stale"
  std::int64_t fetched_at = 0;

  nlohmann::ordered_json to_json() const;
};

// The same answer for the pages: the data's JSON text, encoded once per stored copy.
struct EncodedResult {
  std::shared_ptr<const std::string> data;  // as FetchResult's data encodes
  std::string source;
  std::int64_t fetched_at = 0;

  // {"data":…,"source":…,"fetchedAt":…}, byte for byte what FetchResult::to_json() encodes to.
  std::string answer_text() const;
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

struct HttpOptions {
  // The whole request: connecting, sending and reading the body.
  std::chrono::milliseconds timeout{12000};
  // A longer answer fails the request and is never stored (a build setting).
  std::size_t max_body_bytes = FERROW_MAX_ANSWER_BYTES;
  // Authorities (PEM) trusted for the service besides the system's: the local service's own.
  std::string extra_ca_pem;
};

// The folder when it holds authorities indexed by subject hash (as c_rehash and update-ca-certificates
// leave them), else empty.
std::string indexed_authority_folder(const std::filesystem::path& folder);

class Http {
 public:
  // A client for the service at base_url. Changes of reachability go to events ("net-state");
  // none sends nothing.
  static tl::expected<std::shared_ptr<Http>, std::string> create(std::string_view base_url, const std::string& version,
                                                                 const EventSink* events, HttpOptions options = {});
  ~Http();
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  const Url& base() const { return base_; }
  tl::expected<std::string, std::string> url_for(std::string_view path) const;
  std::string join_url(std::string_view path) const { return base_.join(path); }
  void set_offline(bool offline);
  bool offline() const { return offline_.load(); }

  using Fetched = tl::expected<FetchResult, std::string>;
  using Encoded = tl::expected<EncodedResult, std::string>;

  Fetched fetch_cached(Db& db, std::string_view path, std::chrono::nanoseconds max_age);
  // The same, encoded for the pages and without waiting for the network: a stored copy is encoded
  // once and then handed out as text; a fresh one (or a failure found before any request) goes to
  // done at once, on this thread; else the request runs on a thread of its own and done is called
  // there. Any number of these can be in flight.
  void fetch_encoded(std::shared_ptr<Db> db, std::string_view path, std::chrono::nanoseconds max_age,
                     std::function<void(Encoded)> done);

  // The stored answer for a path (source "cache"), without asking the service; none when nothing
  // is stored or the stored body does not parse.
  std::optional<FetchResult> stored(Db& db, std::string_view path) const;

  // How long a stored answer is kept: the catalogues a service answers from allow keeping their
  // data for months at most (the service itself keeps it for hours). Six months.
  static constexpr std::chrono::hours max_stored_age{24 * 183};
  // Drops the stored answers fetched more than max_stored_age before `now_ms`; how many went.
  // Run at start, before any page reads one.
  static tl::expected<int, std::string> drop_old_answers(Db& db, std::int64_t now_ms);

  // One GET with the shared client; no cache, no offline bookkeeping.
  tl::expected<HttpResponse, HttpFailure> get(const std::string& url);

 private:
  struct Client;
  Http(Url base, std::unique_ptr<Client> client, const EventSink* events, HttpOptions options);

  // What the cache holds for a request, and whether it is fresh enough to answer.
  struct Lookup {
    std::string url;
    std::optional<CacheEntry> stored;
    bool fresh = false;
  };
  tl::expected<Lookup, std::string> look_up(Db& db, std::string_view path, std::chrono::nanoseconds max_age) const;
  // Asks the network, stores a good answer, and falls back to the stored copy as the rules say.
  Fetched fetch_live(Db& db, const Lookup& lookup);
  // A stored copy's data as text: from the encodings made so far, else parsed and encoded now.
  tl::expected<std::shared_ptr<const std::string>, std::string> encoded_data(const std::string& url,
                                                                            const CacheEntry& stored);
  std::shared_ptr<const std::string> keep_encoding(const std::string& url, std::int64_t fetched_at,
                                                   const nlohmann::json& data);

  struct Encoding {
    std::int64_t fetched_at;
    std::shared_ptr<const std::string> text;
  };

  Url base_;
  std::unique_ptr<Client> client_;
  const EventSink* events_;
  HttpOptions options_;
  std::atomic<bool> offline_{false};
  std::mutex encodings_mutex_;
  std::unordered_map<std::string, Encoding> encodings_;  // by URL, for the stored copy of that time
  std::size_t encoded_bytes_ = 0;
  ThreadGroup requests_;  // last: its end waits for the requests in flight, which use the rest
};

}  // namespace ferrow_core
