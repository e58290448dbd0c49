/*
 * Answers requests for one service's JSON from a database cache or the network. fetch_cached and
 * fetch_encoded both begin with look_up, which turns a path into an allowed URL and judges the
 * stored copy's age. A copy too old to use goes to fetch_live, which calls get and then stores the
 * new body or falls back to the old one. Concurrent requests share the Client built by create,
 * while each get has its own curl handle and Transfer. The URL and fetched_at together tie a
 * database row to its encoded text in encodings_.
 */
#include "core/net/http.hpp"

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "core/base/json.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/base/events.hpp"
#include "core/data/db.hpp"

namespace ferrow_core {

using nlohmann::json;

nlohmann::ordered_json FetchResult::to_json() const {
  nlohmann::ordered_json out;
  out["data"] = nlohmann::ordered_json(data);
  out["source"] = source;
  out["fetchedAt"] = fetched_at;
  return out;
}

// --- the shared libcurl client ---

struct Http::Client {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::string user_agent;
  std::string extra_ca_pem;  // added to the system's authorities, for the service only
  std::string authority_folder;  // the system's indexed authorities; empty: libcurl's bundle

  // This body runs before the members are destroyed, so the mutexes still exist when libcurl locks
  // the share for its cleanup.
  ~Client() {
    if (share) curl_share_cleanup(share);
  }
};

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).unlock();
}

// Adds the extra authorities to the connection's trust store; verification stays on.
CURLcode add_extra_authorities(CURL*, void* ssl_ctx, void* user) {
  const auto* pem = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (!bio) return CURLE_OUT_OF_MEMORY;
  // The reader gives null at the end of the text or at a block it cannot read, which ends the
  // loop. The store takes its own reference to a certificate, so ours is freed each time round.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  BIO_free(bio);
  return CURLE_OK;
}

// Whether a file name is an authority index entry: eight hex digits of the subject hash, "." and a
// sequence digit ("9d3a2b1c.0").
bool is_hash_name(const std::string& name) {
  // Ten characters is the least: eight hash digits, the dot and one digit. Letters count only
  // before the dot, so "9d3a2b1c.12" passes and "9d3a2b1c.r0" does not.
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i == 8) continue;
    const char c = name[i];
    if (!(std::isdigit(static_cast<unsigned char>(c)) || (i < 8 && c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

struct Transfer {
  std::string body;
  std::size_t max_body_bytes = 0;
  bool headers_done = false;
  bool too_long = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->body.size() + size * count > transfer->max_body_bytes) {
    transfer->too_long = true;
    return 0;  // ends the transfer with a write error
  }
  transfer->body.append(data, size * count);
  return size * count;
}

std::string size_text(std::size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return fmt::format("{} MB", bytes / (1024 * 1024));
  if (bytes % 1024 == 0) return fmt::format("{} KB", bytes / 1024);
  return fmt::format("{} bytes", bytes);
}

// libcurl hands over one whole header line per call, and the empty line ends a block. An interim
// 100 response followed by a 200 sets the flag, clears it and sets it again, so after a failure it
// describes the last response begun.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) transfer->headers_done = false;  // a new (maybe final) response
  else if (line == "\r\n" || line == "\n") transfer->headers_done = true;
  return size * count;
}

}  // namespace

// One matching name is enough, so the scan stops there. A folder that is missing or cannot be read
// sets error and gives the empty text, and get then leaves libcurl's default authorities in place.
std::string indexed_authority_folder(const std::filesystem::path& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (is_hash_name(it->path().filename().string())) return folder.string();
  }
  return {};
}

tl::expected<std::shared_ptr<Http>, std::string> Http::create(std::string_view base_url, const std::string& version,
                                                               const EventSink* events, HttpOptions options) {
  auto base = Url::parse(base_url);
  if (!base) return tl::unexpected(base.error());
  static std::once_flag global_init;
  static CURLcode init_result = CURLE_OK;
  std::call_once(global_init, [] { init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_result != CURLE_OK) return tl::unexpected(std::string(curl_easy_strerror(init_result)));

  auto client = std::make_unique<Client>();
  client->user_agent = "FerrowApp/" + version;
  client->extra_ca_pem = options.extra_ca_pem;
  // Each new connection would otherwise parse the whole bundle (~140 authorities, ~30 ms); from the
  // index OpenSSL reads only the authority a service's chain names.
  if (const auto* curl_info = curl_version_info(CURLVERSION_NOW); curl_info->age >= CURLVERSION_SEVENTH && curl_info->capath)
    client->authority_folder = indexed_authority_folder(curl_info->capath);
  client->share = curl_share_init();
  if (!client->share) return tl::unexpected(std::string("cannot create the HTTP client"));
  curl_share_setopt(client->share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(client->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  // The mutexes live in the heap-allocated Client, so this address stays valid when the unique_ptr
  // moves into Http.
  curl_share_setopt(client->share, CURLSHOPT_USERDATA, &client->locks);
  // Each get opens a new easy handle; sharing these three lets it reuse an open connection, TLS
  // session or resolved name left by an earlier one.
  curl_share_setopt(client->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(client->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(client->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  return std::shared_ptr<Http>(new Http(std::move(*base), std::move(client), events, options));
}

Http::Http(Url base, std::unique_ptr<Client> client, const EventSink* events, HttpOptions options)
    : base_(std::move(base)), client_(std::move(client)), events_(events), options_(options) {}

Http::~Http() = default;

tl::expected<std::string, std::string> Http::url_for(std::string_view path) const {
  const auto& base = base_.base();
  if (!path.empty() && path.front() == '/') return base + std::string(path);
  if (path == base) return std::string(path);
  if (path.size() > base.size() && path.starts_with(base)) {
    // The character after the base must end its last path segment or host name. With a base ending
    // in "/api", "/api/x" and "/api?x" are accepted but "/apis" is refused.
    const char next = path[base.size()];
    if (next == '/' || next == '?') return std::string(path);
  }
  return tl::unexpected("URL not allowed: only " + base + " is reachable");
}

void Http::set_offline(bool offline) {
  // The exchange reads and writes in one step, so when two threads report the same change only one
  // sees the old value and emits the event.
  const bool previous = offline_.exchange(offline);
  if (!events_ || previous == offline) return;
  events_->emit(event_names::net_state, json{{"offline", offline}});
}

tl::expected<HttpResponse, HttpFailure> Http::get(const std::string& url) {
  CURL* curl = curl_easy_init();
  if (!curl) return tl::unexpected(HttpFailure{true, "cannot create a request"});
  Transfer transfer;
  transfer.max_body_bytes = options_.max_body_bytes;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_SHARE, client_->share);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, client_->user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  if (!client_->authority_folder.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, client_->authority_folder.c_str());
  }
  if (!client_->extra_ca_pem.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_extra_authorities);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &client_->extra_ca_pem);
  }
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Tested before rc, because on_body's refusal also makes rc a write error whose message would
  // hide the real cause. With before_response false, fetch_live does not take it for being
  // offline.
  if (transfer.too_long)
    return tl::unexpected(HttpFailure{false, fmt::format("the service's answer is longer than {}", size_text(options_.max_body_bytes))});
  if (rc != CURLE_OK) {
    std::string message = *error ? std::string(error) : std::string(curl_easy_strerror(rc));
    // A connect timeout leaves headers_done false and counts as unreachable; a connection lost
    // halfway through the body leaves it true and does not.
    return tl::unexpected(HttpFailure{!transfer.headers_done, std::move(message)});
  }
  return HttpResponse{status, to_utf8_lossy(transfer.body)};
}

tl::expected<Http::Lookup, std::string> Http::look_up(Db& db, std::string_view path,
                                                      std::chrono::nanoseconds max_age) const {
  auto url = url_for(path);
  if (!url) return tl::unexpected(url.error());
  auto stored = db.cache_get(*url);
  Lookup lookup{std::move(*url), std::move(stored), false};
  const auto max_age_seconds = std::chrono::duration_cast<std::chrono::seconds>(max_age);
  const auto max_age_ms = std::chrono::duration_cast<std::chrono::milliseconds>(max_age).count();
  // An age limit under one second truncates to zero seconds, so the copy is never fresh. Otherwise
  // milliseconds count: with a limit of 60 s a copy 59999 ms old is fresh and one 60000 ms old is
  // not. A fetched_at later than now gives a negative age and counts as fresh.
  lookup.fresh = max_age_seconds.count() != 0 && lookup.stored && now_ms() - lookup.stored->fetched_at < max_age_ms;
  return lookup;
}

namespace {

Http::Fetched from_stored(const CacheEntry& stored, const char* source) {
  auto data = parse_json(stored.body);
  if (!data) return tl::unexpected(data.error());
  return FetchResult{std::move(*data), source, stored.fetched_at};
}

}  // namespace

Http::Fetched Http::fetch_live(Db& db, const Lookup& lookup) {
  const auto& url = lookup.url;
  const auto& stored = lookup.stored;
  auto response = get(url);
  if (!response) {
    // The service did answer, so a broken or overlong body is reported as an error even when a
    // stored copy exists, and the offline state stays as it was.
    if (!response.error().before_response) return tl::unexpected(response.error().message);
    set_offline(true);
    if (stored) return from_stored(*stored, "stale");
    return tl::unexpected("network error: " + response.error().message);
  }
  // Redirects are not followed, so a 3xx lands here too. None of these statuses changes the
  // offline state.
  if (response->status < 200 || response->status > 299) {
    if (stored) return from_stored(*stored, "stale");
    return tl::unexpected(fmt::format("HTTP {} for {}: {}", response->status, url, first_chars(response->body, 200)));
  }
  // Parsed before it is stored, so a body that is not JSON never replaces the stored copy.
  auto data = parse_json(response->body);
  if (!data) return tl::unexpected(data.error());
  // One timestamp goes to both the row and the result; encoded_data later compares it to know that
  // a kept text belongs to the row.
  const auto fetched_at = now_ms();
  db.cache_put(url, response->body, fetched_at);
  set_offline(false);
  return FetchResult{std::move(*data), "live", fetched_at};
}

std::optional<FetchResult> Http::stored(Db& db, std::string_view path) const {
  auto url = url_for(path);
  if (!url) return std::nullopt;
  auto entry = db.cache_get(*url);
  if (!entry) return std::nullopt;
  auto read = from_stored(*entry, "cache");
  if (!read) return std::nullopt;
  return std::move(*read);
}

tl::expected<int, std::string> Http::drop_old_answers(Db& db, std::int64_t now_ms) {
  const auto keep_ms = std::chrono::duration_cast<std::chrono::milliseconds>(max_stored_age).count();
  return db.cache_drop_before(now_ms - keep_ms);
}

Http::Fetched Http::fetch_cached(Db& db, std::string_view path, std::chrono::nanoseconds max_age) {
  auto lookup = look_up(db, path, max_age);
  if (!lookup) return tl::unexpected(lookup.error());
  // fresh is set only when stored holds a value, so the dereference is valid. If that body does
  // not parse, the error is returned without asking the network.
  if (lookup->fresh) return from_stored(*lookup->stored, "cache");
  return fetch_live(db, *lookup);
}

namespace {

std::string encode(const json& data) { return data.dump(-1, ' ', false, json::error_handler_t::replace); }

// The encodings kept for cache answers stay below this; past it they start again from none.
constexpr std::size_t max_encoded_bytes = 32 * 1024 * 1024;

}  // namespace

std::string EncodedResult::answer_text() const {
  return fmt::format(R"({{"data":{},"source":{},"fetchedAt":{}}})", *data, json(source).dump(), fetched_at);
}

std::shared_ptr<const std::string> Http::keep_encoding(const std::string& url, std::int64_t fetched_at,
                                                       const json& data) {
  auto text = std::make_shared<const std::string>(encode(data));
  std::lock_guard lock(encodings_mutex_);
  // The new text is counted in full even when it replaces one for the same URL. With 30 MB held, a
  // 3 MB text makes 33, so everything is dropped and the count restarts at 3 MB. Callers holding a
  // shared_ptr keep their text.
  if (encoded_bytes_ + text->size() > max_encoded_bytes) {
    encodings_.clear();
    encoded_bytes_ = 0;
  }
  auto& kept = encodings_[url];
  if (kept.text) encoded_bytes_ -= kept.text->size();
  kept = Encoding{fetched_at, text};
  encoded_bytes_ += text->size();
  return text;
}

tl::expected<std::shared_ptr<const std::string>, std::string> Http::encoded_data(const std::string& url,
                                                                                const CacheEntry& stored) {
  {
    // The inner block frees the mutex before keep_encoding takes it again; holding it there would
    // deadlock.
    std::lock_guard lock(encodings_mutex_);
    const auto kept = encodings_.find(url);
    if (kept != encodings_.end() && kept->second.fetched_at == stored.fetched_at) return kept->second.text;
  }
  auto data = parse_json(stored.body);
  if (!data) return tl::unexpected(data.error());
  return keep_encoding(url, stored.fetched_at, *data);
}

// done is called exactly once on each path. path is read only during look_up, since the request
// keeps the full URL in its own lookup.
void Http::fetch_encoded(std::shared_ptr<Db> db, std::string_view path, std::chrono::nanoseconds max_age,
                         std::function<void(Encoded)> done) {
  auto lookup = look_up(*db, path, max_age);
  if (!lookup) return done(tl::unexpected(lookup.error()));
  if (lookup->fresh) {
    auto text = encoded_data(lookup->url, *lookup->stored);
    if (!text) return done(tl::unexpected(text.error()));
    return done(EncodedResult{std::move(*text), "cache", lookup->stored->fetched_at});
  }
  // The request waits on a thread of its own, so that no worker is held while the network is slow.
  auto request = [this, db, lookup = std::move(*lookup), done]() {
    auto fetched = fetch_live(*db, lookup);
    if (!fetched) return done(tl::unexpected(fetched.error()));
    // A stale result is the stored copy, so its text may already be kept; a live one is encoded
    // from the data just parsed. stored has a value here because fetch_live gives "stale" only
    // from it.
    auto text = fetched->source == "stale" ? encoded_data(lookup.url, *lookup.stored)
                                           : keep_encoding(lookup.url, fetched->fetched_at, fetched->data);
    if (!text) return done(tl::unexpected(text.error()));
    done(EncodedResult{std::move(*text), fetched->source, fetched->fetched_at});
  };
  // When spawn answers false, the request runs here, so the caller waits for the network but done
  // is still called.
  if (!requests_.spawn(request)) request();
}

}  // namespace ferrow_core
