/*
 * Turns the service's configuration into one set of client options per upstream: address, bearer
 * key, CA file and request limits. Key files are read at the time of the call, so an unreadable
 * key shows up as an error here and not at the first request.
 */
#include "service/program/upstreams.hpp"

#include "service/program/keys.hpp"

namespace duskreel_service {
namespace {

// TMDB allows about 50 requests a second; the user's own SearXNG asks search engines for each
// search; a chat server on the user's machine may think for a while before its first word.
constexpr double kTmdbRate = 40;
constexpr int kTmdbBurst = 40;
constexpr double kSearxngRate = 5;
constexpr int kSearxngBurst = 10;
constexpr double kChatRate = 2;
constexpr int kChatBurst = 4;
// Set for the chat server alone; the other two keep the default timeout of UpstreamOptions.
constexpr std::chrono::seconds kChatTimeout{60};

}  // namespace

// The token is required: without a readable token file there are no options at all.
tl::expected<UpstreamOptions, std::string> tmdb_options(const ServiceConfig& config) {
  auto token = read_key_file(config.tmdb_token_file);
  if (!token) return tl::unexpected(token.error());
  return UpstreamOptions{.name = "TMDB",
                         .base = config.tmdb_url,
                         .bearer = std::move(*token),
                         .ca_file = config.upstream_ca_file,
                         .requests_per_second = kTmdbRate,
                         .burst = kTmdbBurst};
}

// Nothing here can fail; the expected type merely matches the other two functions.
tl::expected<UpstreamOptions, std::string> searxng_options(const ServiceConfig& config) {
  return UpstreamOptions{.name = "SearXNG",
                         .base = config.searxng_url,
                         .bearer = std::nullopt,
                         .ca_file = config.upstream_ca_file,
                         .requests_per_second = kSearxngRate,
                         .burst = kSearxngBurst};
}

tl::expected<UpstreamOptions, std::string> chat_options(const ServiceConfig& config) {
  std::optional<std::string> key;
  // An empty path means a server without a key, and no bearer is set. Once a path is given it must
  // be readable, or the error is returned instead of going on without a key.
  if (!config.openai_key_file.empty()) {
    auto read = read_key_file(config.openai_key_file);
    if (!read) return tl::unexpected(read.error());
    key = std::move(*read);
  }
  return UpstreamOptions{.name = "the assistant",
                         .base = config.openai_url,
                         .bearer = std::move(key),
                         .ca_file = config.upstream_ca_file,
                         .requests_per_second = kChatRate,
                         .burst = kChatBurst,
                         .timeout = kChatTimeout};
}

}  // namespace duskreel_service
