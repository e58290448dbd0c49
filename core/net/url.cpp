/*
 * Reads an address once with libcurl's URL parser and keeps its parts as plain values. parse fills
 * them and refuses anything but an http or https URL with a host; the other methods only combine
 * what it stored, without parsing again.
 */
#include "core/net/url.hpp"

#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

namespace ferrow_core {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// libcurl allocates the text, so it is copied and then freed here. A part the address lacks gives
// none.
std::optional<std::string> part(CURLU* handle, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

tl::expected<Url, std::string> Url::parse(std::string_view text) {
  const std::string written(text);
  const auto invalid = [&](std::string_view why) {
    return tl::unexpected(fmt::format("the address {} is not usable: {}", written, why));
  };
  UrlHandle handle(curl_url());
  if (!handle) return invalid("out of memory");
  if (const auto rc = curl_url_set(handle.get(), CURLUPART_URL, written.c_str(), 0); rc != CURLUE_OK)
    return invalid(curl_url_strerror(rc));
  Url url;
  url.scheme_ = part(handle.get(), CURLUPART_SCHEME).value_or("");
  if (url.scheme_ != "https" && url.scheme_ != "http") return invalid("only http and https addresses are allowed");
  url.host_ = part(handle.get(), CURLUPART_HOST).value_or("");
  if (url.host_.empty()) return invalid("it has no host");
  // A default port is not filled in: port_ stays empty unless the address writes one, and a
  // written 443 is kept. libcurl has already limited it to 65535, so stoi cannot overflow.
  if (const auto port = part(handle.get(), CURLUPART_PORT)) url.port_ = std::stoi(*port);
  url.base_ = written;
  while (!url.base_.empty() && url.base_.back() == '/') url.base_.pop_back();
  return url;
}

int Url::port_or_default() const { return port_.value_or(scheme_ == "https" ? 443 : 80); }

std::string Url::origin() const {
  return port_ ? fmt::format("{}://{}:{}", scheme_, host_, *port_) : fmt::format("{}://{}", scheme_, host_);
}

std::string Url::without_scheme() const {
  const auto marker = base_.find("://");
  return marker == std::string::npos ? base_ : base_.substr(marker + 3);
}

}  // namespace ferrow_core
