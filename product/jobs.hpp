#pragma once
// The product's three background jobs.
#include <string>
#include <vector>

#include "core/app/app_spec.hpp"

namespace ferrow_core {
class App;
}

namespace duskreel_lib {

// "episode-check", "tonight-picker" and "weekend-hot5", in this order.
std::vector<ferrow_core::JobSpec> product_jobs();

void episode_check(ferrow_core::App& app);
void tonight_picker(ferrow_core::App& app);
void weekend_hot5(ferrow_core::App& app);

// Up to n titles of the service's trending list; empty when the service gives none.
std::vector<std::string> trending_titles(ferrow_core::App& app, std::size_t n);

}  // namespace duskreel_lib
