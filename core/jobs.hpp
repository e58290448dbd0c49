#pragma once
// The job scheduler: one loop per background job on the shared runtime.
#include <vector>

#include "core/app_spec.hpp"

namespace ferrow_core {

class App;
struct Core;

// Fills the job registry with the product's jobs and starts their loops.
void start_jobs(App& app, Core& core, std::vector<JobSpec> jobs);

}  // namespace ferrow_core
