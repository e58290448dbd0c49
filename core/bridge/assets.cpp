/*
 * Finds an embedded asset by exact path and unpacks its Brotli data into a buffer of the recorded
 * size, and separately extends a context's policy with two origins.
 */
#include "core/bridge/assets.hpp"

#include <brotli/decode.h>

#include "core/net/url.hpp"

namespace ferrow_core {

std::optional<LoadedAsset> load_asset(std::span<const Asset> assets, std::string_view path) {
  // Cut before the main-page test, so "/?a=1" becomes "/" and then "/index.html".
  if (const auto query = path.find_first_of("?#"); query != std::string_view::npos) path = path.substr(0, query);
  if (path == "/" || path.empty()) path = "/index.html";
  for (const auto& asset : assets) {
    if (asset.path != path) continue;
    LoadedAsset loaded{std::string(asset.mime), std::string(asset.raw_size, '\0')};
    size_t size = asset.raw_size;
    // size goes in as the buffer's capacity and comes back as the bytes written, so a shorter
    // result fails too.
    if (BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(loaded.bytes.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.raw_size)
      return std::nullopt;
    return loaded;
  }
  return std::nullopt;
}

std::string content_security_policy(const Context& context, std::string_view ipc_origin, std::string_view service_base) {
  std::string policy = context.csp;
  // Both origins belong to connect-src, the last directive of the policy.
  if (!ipc_origin.empty()) policy.append(" ").append(ipc_origin);
  // A base that does not parse adds nothing.
  if (const auto service = Url::parse(service_base)) policy.append(" ").append(service->origin());
  return policy;
}

}  // namespace ferrow_core
