#pragma once
// The embedded page assets and the content-security policy they are served under.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/context.hpp"

namespace ferrow_core {

struct LoadedAsset {
  std::string mime;
  std::string bytes;
};

// The asset at a request path ("/" is the main page), decompressed; none when there is no such asset.
std::optional<LoadedAsset> load_asset(std::span<const Asset> assets, std::string_view path);

// The context's policy with the shell's IPC origin and the service's HTTPS origin added to connect-src.
std::string content_security_policy(const Context& context, std::string_view ipc_origin, std::string_view service_base);

}  // namespace ferrow_core
