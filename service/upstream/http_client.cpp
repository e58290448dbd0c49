/*
 * Runs one HTTP exchange at a time per call, on the caller's thread, over connections that all
 * calls of a client share. Creation checks the address, key, certificates and limits and stores
 * them; a request then builds a fresh libcurl handle from that store. While libcurl works, its
 * callbacks fill a Transfer on the stack with status, body and the reason for an early end.
 * Afterwards these are sorted into an outcome and logged without secrets. Calls can overlap
 * because what changes is local to each, and the shared parts are locked.
 */
#include "service/upstream/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <spdlog/spdlog.h>

namespace duskreel_service::upstream {
namespace {

using Clock = std::chrono::steady_clock;
using Method = HttpClient::Method;
using Outcome = Exchange::Outcome;

// The body of an error answer is read this far, for the upstream's own words.
constexpr std::size_t kErrorBodyBytes = 64u << 10;
// The upstream's own words are shown this long at most.
constexpr std::size_t kWordsChars = 200;
// A Retry-After longer than this is taken as this: a wrong header must not stop an upstream for days.
constexpr std::chrono::seconds kLongestPause{600};
constexpr long kKeptConnections = 16;  // the connections kept open per upstream

// The casts to unsigned char matter: tolower on a negative char is undefined, and bytes above 0x7F
// can be negative.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Bytes of UTF-8 characters are 0x80 or above and do not count as control characters.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// One line of text, cut on a character boundary.
std::string one_line(std::string_view text, std::size_t limit) {
  std::string out;
  // A run of control characters becomes one space, written when the next visible character comes:
  // "a\r\n\tb" gives "a b", and a run at the end leaves nothing.
  bool gap = false;
  for (const char c : trim(text)) {
    if (is_control(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += c;
  }
  if (out.size() > limit) {
    // The limit counts bytes. If the first byte left out continues a UTF-8 character, the cut
    // moves back to that character's start: with a limit of 200 and "é" in bytes 199 and 200, the
    // cut falls at 199. The ellipsis comes on top of the limit.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "…";
  }
  return out;
}

// An error answer's own words: {"error": {"message": …}}, {"error": "…"}, TMDB's {"status_message":
// …}, or {"message": …}.
std::string upstream_words(const std::string& body) {
  // Parsing without exceptions: an HTML page, or JSON cut off at the body limit, is discarded and
  // gives no words.
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  const auto text_at = [](const nlohmann::json& object, const char* key) -> std::string {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
  };
  // The first place with text wins. An "error" that is an object reads as empty here and is opened
  // in the next step.
  std::string text = text_at(parsed, "error");
  if (const auto error = parsed.find("error"); text.empty() && error != parsed.end() && error->is_object())
    text = text_at(*error, "message");
  if (text.empty()) text = text_at(parsed, "status_message");
  if (text.empty()) text = text_at(parsed, "message");
  return one_line(text, kWordsChars);
}

// Retry-After: delay-seconds or an HTTP date.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value) {
  value = trim(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Ten digits or more are taken as the longest pause without converting, so the number below
    // cannot overflow.
    if (value.size() > 9) return kLongestPause;
    return std::min(std::chrono::seconds(std::stoll(std::string(value))), kLongestPause);
  }
  const time_t when = curl_getdate(std::string(value).c_str(), nullptr);
  // curl_getdate answers -1 for text it cannot read as a date. A date already past gives a delay
  // of 0, not a negative one.
  if (when < 0) return std::nullopt;
  const auto delay = std::chrono::seconds(std::max<long long>(0, static_cast<long long>(when - std::time(nullptr))));
  return std::min(delay, kLongestPause);
}

bool is_loopback_host(std::string host) {
  // libcurl hands out an IPv6 host in brackets, "[::1]", which inet_pton does not accept.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (ascii_iequals(host, "localhost")) return true;  // libcurl answers it with loopback, never a resolver
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

struct Base {
  std::string url;  // scheme://host[:port][/prefix], no trailing slash
  bool loopback = false;
  bool https = false;
};

// Takes the address apart with libcurl's own parser, so what is checked here is read the same way
// when the request is made. The result is put together again from the checked parts. The error
// text is meant for whoever wrote the setting.
tl::expected<Base, std::string> parse_base(const std::string& text) {
  if (text.empty()) return tl::unexpected(std::string("no address is set"));
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  // With no flags set, libcurl does not guess a missing scheme, so "example.org/api" is refused.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return tl::unexpected(fmt::format("\"{}\" is not an address", one_line(text, 100)));
  // An absent part gives an error code and becomes nullopt. The text belongs to libcurl's
  // allocator, so it is copied and then freed with curl_free.
  const auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  };
  const auto scheme = part(CURLUPART_SCHEME).value_or("");
  const auto host = part(CURLUPART_HOST).value_or("");
  if (host.empty()) return tl::unexpected(fmt::format("\"{}\" names no host", one_line(text, 100)));
  if (part(CURLUPART_USER) || part(CURLUPART_PASSWORD))
    return tl::unexpected(std::string("the address must not carry a user or password (keys go in key files)"));
  if (part(CURLUPART_QUERY) || part(CURLUPART_FRAGMENT))
    return tl::unexpected(std::string("the address must not carry a query or fragment"));
  // The url stays empty until the scheme has passed the tests below.
  Base base{"", is_loopback_host(host), scheme == "https"};
  if (scheme == "http" && !base.loopback)
    return tl::unexpected(fmt::format(
        "plain http:// is allowed only for loopback addresses (127.0.0.1, ::1, localhost), not {}; use https://", host));
  if (scheme != "http" && scheme != "https")
    return tl::unexpected(fmt::format("only https:// addresses are allowed, not {}://", scheme));
  // Request paths bring their own leading slash, so "/api/" is cut to "/api" and "/" to nothing;
  // otherwise the joined URL would have two in a row.
  std::string path = part(CURLUPART_PATH).value_or("");
  while (!path.empty() && path.back() == '/') path.pop_back();
  base.url = scheme + "://" + host;
  // A port is added when the address names one; the scheme's default is left unsaid.
  if (const auto port = part(CURLUPART_PORT)) base.url += ":" + *port;
  base.url += path;
  return base;
}

// The extra authorities (the tests' own), added to the system's for each new TLS connection.
struct Authorities {
  // Owned here and freed in the destructor. That is why copying is deleted: two copies would free
  // the same certificates.
  std::vector<X509*> certificates;
  Authorities() = default;
  Authorities(const Authorities&) = delete;
  Authorities& operator=(const Authorities&) = delete;
  ~Authorities() {
    for (X509* cert : certificates) X509_free(cert);
  }
};

tl::expected<std::unique_ptr<Authorities>, std::string> read_authorities(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return tl::unexpected(fmt::format("cannot read the certificate file {}", file));
  std::ostringstream text;
  text << in.rdbuf();
  const std::string pem = text.str();
  auto authorities = std::make_unique<Authorities>();
  // The BIO reads from pem without copying it, so pem must live until BIO_free.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return tl::unexpected(std::string("out of memory"));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) authorities->certificates.push_back(cert);
  BIO_free(bio);
  // The loop ends at the first block that does not read as a certificate, so a file without any is
  // noticed here and not at the first connection.
  if (authorities->certificates.empty())
    return tl::unexpected(fmt::format("the certificate file {} holds no PEM certificate", file));
  return authorities;
}

CURLcode add_authorities(CURL*, void* ssl_ctx, void* user) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  // The store takes its own reference to each certificate, so one set can serve many TLS contexts
  // and still be freed once by its owner.
  for (X509* cert : static_cast<const Authorities*>(user)->certificates) X509_STORE_add_cert(store, cert);
  return CURLE_OK;
}

using ShareLocks = std::array<std::mutex, CURL_LOCK_DATA_LAST>;

// One mutex for each kind of shared data, so a DNS lookup does not wait for the connection pool.
// libcurl pairs this with the unlock call below, so no scoped guard can be used.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ShareLocks*>(user)->at(data).lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) { static_cast<ShareLocks*>(user)->at(data).unlock(); }

// What one exchange collects while libcurl runs it.
struct Transfer {
  // Borrowed from perform(); the callbacks use it to ask for the status.
  CURL* curl = nullptr;
  Exchange exchange;
  std::size_t max_body = 0;
  // Null when the body is to be collected instead of handed on piece by piece.
  const std::function<bool(std::string_view)>* on_bytes = nullptr;
  // This flag and the next tell why on_body ended the transfer: libcurl reports the same write
  // error for both, so the code alone would not do.
  bool too_long = false;
  bool stopped = false;
  std::exception_ptr thrown;  // from on_bytes, thrown again once libcurl is done
  // Streams: silence longer than `idle` ends them.
  std::chrono::milliseconds idle{0};
  Clock::time_point last_activity = Clock::now();
  // Bytes moved in both directions at the last progress call; a change in the sum means activity.
  curl_off_t seen = 0;
  bool went_idle = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Headers count as activity too, so a stream is not called idle while they are still arriving.
  transfer->last_activity = Clock::now();
  if (line.starts_with("HTTP/")) {
    transfer->exchange.retry_after.reset();  // a new response (after 100 Continue, say)
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    if (ascii_iequals(trim(line.substr(0, colon)), "retry-after"))
      transfer->exchange.retry_after = parse_retry_after(line.substr(colon + 1));
  }
  // Any other count would make libcurl end the transfer with a write error.
  return size * count;
}

// Sends each piece one of three ways: to the reader for a successful stream, into the body up to
// the caller's limit for a collected success, or into the body up to the smaller error limit. An
// error answer to a stream is collected too, so its words can be shown and the reader sees none of
// it.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  auto& exchange = transfer->exchange;
  const std::size_t length = size * count;
  // The header lines have been read when the first piece arrives, so the status is known from here
  // on.
  if (exchange.status == 0) curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &exchange.status);
  const bool success = exchange.status >= 200 && exchange.status <= 299;
  if (success && transfer->on_bytes) {
    exchange.delivered = true;
    try {
      // An exception must not pass through libcurl's C code, so it is caught, stored and thrown
      // again by perform().
      if ((*transfer->on_bytes)(std::string_view(data, length))) return length;
    } catch (...) {
      transfer->thrown = std::current_exception();
    }
    transfer->stopped = true;
    return 0;  // ends the transfer
  }
  const std::size_t limit = success ? transfer->max_body : kErrorBodyBytes;
  // The body never exceeds the limit, so the subtraction below cannot wrap. For an error answer
  // with 60000 bytes held and a piece of 10000, the limit of 65536 lets 5536 more in.
  if (exchange.body.size() + length > limit) {
    if (success) transfer->too_long = true;
    else exchange.body.append(data, limit - exchange.body.size());  // enough for the upstream's words
    return 0;
  }
  exchange.body.append(data, length);
  return length;
}

// libcurl calls this also while no data moves, which is what lets silence be noticed. The measured
// gap can run somewhat past the limit, as it is seen at the next call.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* transfer = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (down + up != transfer->seen) {
    transfer->seen = down + up;
    transfer->last_activity = now;
  } else if (now - transfer->last_activity > transfer->idle) {
    transfer->went_idle = true;
    return 1;  // ends the transfer
  }
  return 0;
}

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

const char* method_name(Method method) { return method == Method::get ? "GET" : "POST"; }

// Sorts the result by the flags first and libcurl's code second, because an end asked for by a
// callback looks like an error in the code. A 500 whose body was cut short is answered; a 200 that
// broke off midway is no_answer, although its status is set.
Exchange finish(Transfer& transfer, CURLcode rc, const char* error_buffer) {
  Exchange& exchange = transfer.exchange;
  // Still 0 when no body came, as with a 204, because on_body was not called.
  if (exchange.status == 0) curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &exchange.status);
  const bool success = exchange.status >= 200 && exchange.status <= 299;
  if (transfer.stopped) {
    exchange.outcome = Outcome::stopped;
  } else if (success && (transfer.too_long || rc == CURLE_FILESIZE_EXCEEDED)) {
    // Two ways lead here: on_body counted past the limit, or libcurl refused the announced length
    // before reading.
    exchange.outcome = Outcome::too_long;
  } else if (exchange.status != 0 && (!success || rc == CURLE_OK)) {
    exchange.outcome = Outcome::answered;  // an error answer counts even when its body was cut short
    if (!success) exchange.upstream_words = upstream_words(exchange.body);
  } else {
    // A certificate that fails verification is told apart from a host that cannot be reached.
    exchange.outcome = rc == CURLE_PEER_FAILED_VERIFICATION ? Outcome::untrusted : Outcome::no_answer;
    exchange.detail = transfer.went_idle ? fmt::format("nothing came for {} ms", transfer.idle.count())
                      : *error_buffer    ? one_line(error_buffer, 300)
                                         : std::string(curl_easy_strerror(rc));
  }
  // exchange is a reference into transfer, so without the move the body would be copied.
  return std::move(exchange);
}

}  // namespace

// Keeps names and drops values: "/3/search/multi?query=dune&language=en-US" becomes
// "/3/search/multi?query=…&language=…".
std::string loggable_path(std::string_view path) {
  const auto question = path.find('?');
  std::string out(path.substr(0, question));
  if (question == std::string_view::npos) return out;
  std::string_view query = path.substr(question + 1);
  char separator = '?';
  while (true) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto name = pair.substr(0, pair.find('='));
    out += separator;
    out += name;
    // The name is shorter than the pair only when there is an "=", so a bare name is logged
    // without the ellipsis.
    if (name.size() < pair.size()) out += "=…";
    separator = '&';
    // Without a further "&" this was the last pair; going on would add npos and 1, which wraps to
    // 0, and repeat it for ever.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// Fixed once create() returns, apart from the share and its locks, which is what lets requests
// read it from several threads without a lock of their own.
struct HttpClient::Settings {
  std::string name;
  Base base;
  std::string user_agent = "duskreel-service/" DUSKREEL_SERVICE_VERSION;
  std::string authorization;  // the whole header; never logged
  std::unique_ptr<Authorities> authorities;
  std::chrono::milliseconds timeout{0};
  std::size_t max_body = 0;
  CURLSH* share = nullptr;
  // libcurl keeps the address of this array, so the object must stay where it is; it lives behind
  // a unique_ptr.
  ShareLocks share_locks;

  // The body runs before the members are destroyed, so the locks still exist if libcurl takes them
  // while closing its connections.
  ~Settings() {
    if (share) curl_share_cleanup(share);
  }
};

// Each setting is checked before a client exists, so a wrong one gives a message at creation
// rather than a failure at the first request. An early return frees what was gathered so far.
tl::expected<std::unique_ptr<HttpClient>, std::string> HttpClient::create(const UpstreamOptions& options) {
  static std::once_flag global_init;  // libcurl's own global state: once per process, before any handle
  static CURLcode init_result = CURLE_OK;
  std::call_once(global_init, [] { init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_result != CURLE_OK)
    return tl::unexpected(fmt::format("libcurl did not start: {}", curl_easy_strerror(init_result)));

  auto settings = std::make_unique<Settings>();
  settings->name = options.name;
  auto base = parse_base(options.base);
  if (!base) return tl::unexpected(base.error());
  settings->base = std::move(*base);
  if (options.bearer) {
    const auto key = trim(*options.bearer);  // a key file's last line break is not part of the key
    if (key.empty()) return tl::unexpected(std::string("the key is empty"));
    // A line break inside the key would end the header and begin another one.
    if (std::any_of(key.begin(), key.end(), is_control))
      return tl::unexpected(std::string("the key holds a control character or a line break"));
    settings->authorization = "Authorization: Bearer " + std::string(key);
  }
  if (!options.ca_file.empty()) {
    auto authorities = read_authorities(options.ca_file);
    if (!authorities) return tl::unexpected(authorities.error());
    settings->authorities = std::move(*authorities);
  }
  // libcurl reads 0 as "no limit" for the overall timeout and for the largest file, so 0 must not
  // get through.
  if (options.timeout.count() <= 0) return tl::unexpected(std::string("the timeout must be above 0"));
  if (options.max_body == 0) return tl::unexpected(std::string("the longest answer must be above 0 bytes"));
  settings->timeout = options.timeout;
  settings->max_body = options.max_body;
  settings->share = curl_share_init();
  if (!settings->share) return tl::unexpected(std::string("cannot create the HTTP client"));
  curl_share_setopt(settings->share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(settings->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(settings->share, CURLSHOPT_USERDATA, &settings->share_locks);
  // Each request uses a new handle, which would start with no connections of its own. Sharing
  // these three lets it reuse an open connection, or at least the TLS session and the resolved
  // address.
  curl_share_setopt(settings->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(settings->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(settings->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(settings)));
}

HttpClient::HttpClient(std::unique_ptr<Settings> settings) : settings_(std::move(settings)) {}

// Defined here, where Settings is complete, because unique_ptr needs the full type to delete it.
HttpClient::~HttpClient() = default;

// Blocks until the exchange ends. A null body sends a GET, any other a POST; a non-null on_bytes
// receives a successful answer piece by piece. Network trouble comes back in the outcome, while an
// exception from on_bytes goes on to the caller.
Exchange HttpClient::perform(Method method, const std::string& path, const std::string* body,
                             const std::function<bool(std::string_view)>* on_bytes) const {
  const Settings& s = *settings_;
  const auto started = Clock::now();
  const std::string url = s.base.url + path;
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return Exchange{.outcome = Outcome::no_answer, .detail = "cannot create a request"};
  Transfer transfer;
  transfer.curl = curl.get();
  transfer.max_body = s.max_body;
  transfer.on_bytes = on_bytes;

  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, method == Method::stream ? "Accept: text/event-stream, application/json"
                                                                 : "Accept: application/json");
  if (!s.authorization.empty()) headers = curl_slist_append(headers, s.authorization.c_str());
  if (body) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // A header with a name and no value tells libcurl to leave out the one it would add itself.
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
  }
  // libcurl uses the list without copying it, so this owner keeps it alive past the transfer and
  // frees it on each way out.
  const std::unique_ptr<curl_slist, CurlFree> header_list(headers);

  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_SHARE, s.share);
  // More than the catalogue's fetch workers: with libcurl's default of 5 kept connections, each
  // request of eight at once closed one and paid a new TLS handshake (and a load of the system's
  // authorities) for the next.
  curl_easy_setopt(c, CURLOPT_MAXCONNECTS, kKeptConnections);
  curl_easy_setopt(c, CURLOPT_USERAGENT, s.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // Keeps libcurl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The handle may speak only the base's scheme. Redirects stay off, libcurl's default, so a 302
  // comes back as an answer with that status.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, s.base.https ? "https" : "http");
  // Two separate checks: the certificate must lead to a known authority, and, with the value 2
  // below, it must name the host that was asked.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  // Covers connecting for all methods, streams included, which have no overall limit.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.timeout.count()));
  // Keeps a proxy named in the environment from receiving requests meant for this machine.
  if (s.base.loopback) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (s.authorities) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_authorities);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, s.authorities.get());
  }
  if (method == Method::stream) {
    // No overall limit: an answer streams while it keeps coming. libcurl's low-speed limit averages
    // over seconds, so a trickle would hide a stall: silence is measured here.
    transfer.idle = s.timeout;
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  } else {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(s.timeout.count()));
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // Refuses an answer by its announced length; on_body still counts, for answers that announce
    // none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s.max_body));
  }
  if (body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The size is given because libcurl would otherwise measure with strlen. The data is not
    // copied, so body must outlive the call below.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
  }
  const CURLcode rc = curl_easy_perform(c);
  // Comes before sorting and logging, so an exchange whose reader threw leaves no log line; the
  // handle and the headers are still freed by their owners.
  if (transfer.thrown) std::rethrow_exception(transfer.thrown);
  Exchange exchange = finish(transfer, rc, error);

  // Method, path without query values, status and time: never a header, never a query value.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  const auto line = fmt::format("{} {} {}", s.name, method_name(method), loggable_path(path));
  switch (exchange.outcome) {
    case Outcome::answered:
      // A 404 is an ordinary answer about an unknown title, which the catalogue handles itself, so
      // it is not logged as a warning.
      if (exchange.success() || exchange.status == 404) spdlog::debug("{} -> {} in {} ms", line, exchange.status, ms);
      else spdlog::warn("{} -> {} in {} ms", line, exchange.status, ms);
      break;
    case Outcome::stopped: spdlog::debug("{} -> {} in {} ms, stopped by its reader", line, exchange.status, ms); break;
    case Outcome::too_long: spdlog::warn("{} -> {} in {} ms, longer than {} bytes", line, exchange.status, ms, s.max_body); break;
    case Outcome::untrusted:
    case Outcome::no_answer: spdlog::warn("{} -> no answer in {} ms ({})", line, ms, exchange.detail); break;
  }
  return exchange;
}

}  // namespace duskreel_service::upstream
