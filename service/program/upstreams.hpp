#pragma once
// The upstream clients' options from the configuration, keys read from their files.
#include <string>

#include <tl/expected.hpp>

#include "service/program/config.hpp"
#include "service/upstream/upstream.hpp"

namespace duskreel_service {

tl::expected<UpstreamOptions, std::string> tmdb_options(const ServiceConfig& config);
tl::expected<UpstreamOptions, std::string> searxng_options(const ServiceConfig& config);
tl::expected<UpstreamOptions, std::string> chat_options(const ServiceConfig& config);

}  // namespace duskreel_service
