#pragma once
// One call to each upstream the configuration uses: `setup` checks that its address and key work
// before writing them; `probe` shows what a live key gets today (by hand, never in the tests' runs).
#include <string>
#include <vector>

#include "service/program/config.hpp"

namespace duskreel_service {

struct UpstreamCheck {
  std::string upstream;  // "TMDB", "SearXNG", "the chat server"
  bool ok = false;
  std::string text;  // what it answered, or what failed and what to do about it
};

std::vector<UpstreamCheck> check_upstreams(const ServiceConfig& config);
std::vector<UpstreamCheck> probe_upstreams(const ServiceConfig& config);

}  // namespace duskreel_service
