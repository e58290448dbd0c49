/*
 * Turns JSON requests into budgeted HTTP exchanges and their outcomes into either parsed data or a
 * Failure for the route. Requests that would be sent first pass refuse, which stops them when
 * setup failed or the path is malformed. GETs then go through the cache, which is given fetch to
 * call; POSTs and streams skip it. All of them meet in exchange_within_budget, where one token
 * bucket is shared, so a 429 met by one request delays the others too.
 */
#include "service/upstream/upstream.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "service/upstream/answer_cache.hpp"
#include "service/upstream/http_client.hpp"
#include "service/upstream/request_budget.hpp"

namespace duskreel_service {
namespace {

using upstream::Answer;
using upstream::AnswerCache;
using upstream::Exchange;
using upstream::Fetched;
using upstream::HttpClient;
using upstream::RequestBudget;
using Clock = std::chrono::steady_clock;
using Method = HttpClient::Method;
using json = nlohmann::json;

// The memory cache of one upstream: a parsed answer takes a few times its text.
constexpr std::size_t kCacheEntries = 8192;
constexpr std::size_t kCacheBytes = 32u << 20;

// Uses a larger unit only when it divides exactly, so no limit is rounded: 8388608 gives "8 MB",
// 1536 gives "1536 bytes".
std::string size_text(std::size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return fmt::format("{} MB", bytes / (1024 * 1024));
  if (bytes % 1024 == 0) return fmt::format("{} KB", bytes / 1024);
  return fmt::format("{} bytes", bytes);
}

class CurlUpstream final : public Upstream {
 public:
  explicit CurlUpstream(UpstreamOptions options)
      : options_(std::move(options)),
        budget_(options_.requests_per_second, options_.burst),
        cache_(kCacheEntries, kCacheBytes) {
    // budget_ and cache_ are already built here, and setup problems are kept rather than thrown,
    // so the service can start with a misconfigured upstream.
    if (options_.name.empty()) options_.name = "the upstream";
    // spdlog makes its registry on first use; made here, it exists before the threads that log.
    spdlog::default_logger_raw();
    auto client = HttpClient::create(options_);
    // Written as a negation so that a NaN rate fails as well. A rate of 0 would make the budget
    // divide by zero, but without http_ refuse answers before take is reached.
    if (client && !(options_.requests_per_second > 0 && options_.burst >= 1))
      client = tl::unexpected(std::string("the request budget needs a rate above 0 and a burst of at least 1"));
    if (client) {
      http_ = std::move(*client);
    } else {
      setup_error_ = fmt::format("{} is not set up right: {}", options_.name, client.error());
      spdlog::error("{}", setup_error_);
    }
  }

  Result<json> get_json(const std::string& path, std::chrono::seconds max_age, Deadline deadline) override {
    if (auto refused = refuse(path)) return tl::unexpected(*refused);
    // The limit bounds the wait for a token and the choice to retry after a 429; perform is not
    // given it.
    const auto limit = deadline.value_or(Clock::now() + options_.timeout);
    return unpack(cache_.answer(path, max_age, [&] { return fetch(Method::get, path, nullptr, limit); }));
  }

  std::optional<json> kept(const std::string& path, std::chrono::seconds max_age) override {
    auto answer = cache_.kept(path, max_age);
    if (!answer) return std::nullopt;
    // Copies the document out, because the cached one is shared and const. Nothing is sent, so
    // refuse is not needed and a miss is simply empty.
    return *answer->data;
  }

  Result<json> post_json(const std::string& path, const json& body) override {
    if (auto refused = refuse(path)) return tl::unexpected(*refused);
    // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler
    // would throw out of this method.
    const auto text = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return unpack(fetch(Method::post, path, &text, Clock::now() + options_.timeout));
  }

  Result<void> post_stream(const std::string& path, const json& body,
                           const std::function<bool(std::string_view)>& on_bytes) override {
    if (auto refused = refuse(path)) return tl::unexpected(*refused);
    const auto text = body.dump(-1, ' ', false, json::error_handler_t::replace);
    // The timeout here covers only getting a token, since a stream may rightly run longer than
    // that.
    auto exchange = exchange_within_budget(Method::stream, path, &text, Clock::now() + options_.timeout, &on_bytes);
    if (!exchange) return tl::unexpected(exchange.error());
    // The reader ended the stream itself, so this counts as success even though the body is
    // incomplete.
    if (exchange->outcome == Exchange::Outcome::stopped) return {};
    if (auto problem = failure_of(*exchange)) return tl::unexpected(*problem);
    return {};
  }

 private:
  static Result<json> unpack(const Fetched& fetched) {
    if (!fetched) return tl::unexpected(fetched.error());
    return *fetched->data;
  }

  std::optional<Failure> refuse(const std::string& path) const {
    if (!http_) return Failure{503, setup_error_};
    // Spaces, control characters and DEL would break the request line. The cast matters where char
    // is signed: a byte such as 0xC3 would be negative and be refused as if it were below 0x20.
    const bool clean = std::none_of(path.begin(), path.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u <= 0x20 || u == 0x7f;
    });
    if (path.empty() || path.front() != '/' || !clean)
      return Failure{502, fmt::format("{} cannot be asked for \"{}\": a path starts with / and is URL-encoded",
                                      options_.name, upstream::loggable_path(path))};
    return std::nullopt;
  }

  Failure over_budget(const std::string& why = {}) const {
    return Failure{503, why.empty() ? fmt::format("{} is over its request budget", options_.name)
                                    : fmt::format("{} is over its request budget ({})", options_.name, why)};
  }

  // One exchange within the budget: it waits for a token until `limit`; a 429 with Retry-After
  // pauses the whole upstream, and the request goes once more if the pause ends before `limit`.
  Result<Exchange> exchange_within_budget(Method method, const std::string& path, const std::string* body,
                                          Clock::time_point limit,
                                          const std::function<bool(std::string_view)>* on_bytes = nullptr) {
    // At most two exchanges. Each attempt takes its own token, so the retry also waits out the
    // pause inside take.
    for (int attempt = 0;; ++attempt) {
      if (!budget_.take(limit)) return tl::unexpected(over_budget());
      auto exchange = http_->perform(method, path, body, on_bytes);
      // Every other outcome, failures included, goes back as it is for failure_of to judge. A 429
      // is no success, so a stream's reader has received nothing from it and the retry cannot
      // repeat bytes.
      if (exchange.outcome != Exchange::Outcome::answered || exchange.status != 429) return exchange;
      if (!exchange.retry_after) return tl::unexpected(over_budget("it answered 429"));
      const auto until = Clock::now() + *exchange.retry_after;
      // Set before deciding on a retry, so other requests hold back even when this one gives up.
      budget_.pause_until(until);
      spdlog::warn("{} asked to wait {} s: paused", options_.name, exchange.retry_after->count());
      // With 8 s left, a Retry-After of 5 s leads to a second attempt, while 10 s fails at once
      // instead of sleeping towards a certain refusal.
      if (attempt > 0 || until > limit)
        return tl::unexpected(over_budget(fmt::format("it asked to wait {} s", exchange.retry_after->count())));
    }
  }

  // What an exchange that was not a success means for the route; nothing for a success.
  std::optional<Failure> failure_of(const Exchange& exchange) const {
    const auto& name = options_.name;
    const auto with_words = [&](std::string message) {
      return exchange.upstream_words.empty() ? message : message + ": " + exchange.upstream_words;
    };
    // Outcomes without a usable status are settled first, so the status is read only for answered
    // exchanges.
    switch (exchange.outcome) {
      case Exchange::Outcome::stopped: return std::nullopt;
      case Exchange::Outcome::no_answer: return Failure{504, fmt::format("{} did not answer ({})", name, exchange.detail)};
      case Exchange::Outcome::untrusted:
        return Failure{502, fmt::format("{} could not be verified ({})", name, exchange.detail)};
      case Exchange::Outcome::too_long:
        return Failure{502, fmt::format("{} answered more than {}", name, size_text(options_.max_body))};
      case Exchange::Outcome::answered: break;
    }
    if (exchange.success()) return std::nullopt;
    // A 401 or 403 concerns the service's own key, not the caller's rights, so it becomes 502.
    // Only 404 keeps its number; any other status, an unfollowed redirect included, becomes 502
    // with the number in the text.
    switch (exchange.status) {
      case 401:
      case 403: return Failure{502, with_words(fmt::format("{} refused the key", name))};
      case 404: return Failure{404, fmt::format("{} has no such item", name)};
      default: return Failure{502, with_words(fmt::format("{} answered {}", name, exchange.status))};
    }
  }

  Fetched fetch(Method method, const std::string& path, const std::string* body, Clock::time_point limit) {
    auto exchange = exchange_within_budget(method, path, body, limit);
    if (!exchange) return tl::unexpected(exchange.error());
    if (auto problem = failure_of(*exchange)) return tl::unexpected(*problem);
    // The false turns parse exceptions off: bad text, an empty body included, yields a discarded
    // value that is checked next.
    auto parsed = json::parse(exchange->body, nullptr, false);
    if (parsed.is_discarded()) {
      spdlog::warn("{} {}: the answer is not JSON", options_.name, upstream::loggable_path(path));
      return failure(502, fmt::format("{} answered something that is not JSON", options_.name));
    }
    // The size is that of the text, not of the parsed tree, which takes more memory.
    return Answer{std::make_shared<const json>(std::move(parsed)), exchange->body.size()};
  }

  // Declared before budget_, whose initializer reads it after the constructor's argument has been
  // moved from.
  UpstreamOptions options_;
  // Filled exactly when http_ stays null; refuse then returns it with 503 for each request.
  std::string setup_error_;
  std::unique_ptr<HttpClient> http_;
  RequestBudget budget_;
  AnswerCache cache_;
};

}  // namespace

// Bad options do not make this return null: the object exists and its requests fail with the setup
// error.
std::unique_ptr<Upstream> make_upstream(UpstreamOptions options) {
  return std::make_unique<CurlUpstream>(std::move(options));
}

}  // namespace duskreel_service
