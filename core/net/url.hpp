#pragma once
// An absolute web address, read once: the service's base URL and the links built from it.
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace ferrow_core {

class Url {
 public:
  // An http or https URL with a host; otherwise an error text naming the address.
  static tl::expected<Url, std::string> parse(std::string_view text);

  const std::string& scheme() const { return scheme_; }  // lower case
  const std::string& host() const { return host_; }      // an IPv6 address keeps its brackets
  std::optional<int> port() const { return port_; }      // as written; none for the scheme's default
  int port_or_default() const;
  // "scheme://host[:port]", what a content-security policy names.
  std::string origin() const;
  // The text as written with every trailing "/" removed: what paths are appended to.
  const std::string& base() const { return base_; }
  // base() without its scheme and "://": how the host shows inside other addresses.
  std::string without_scheme() const;
  // base() followed by the path, unchecked.
  std::string join(std::string_view path) const { return base_ + std::string(path); }

 private:
  std::string scheme_;
  std::string host_;
  std::optional<int> port_;
  std::string base_;
};

}  // namespace ferrow_core
