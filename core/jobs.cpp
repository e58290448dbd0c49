#include "core/jobs.hpp"

#include "core/lib.hpp"

namespace ferrow_core {

void start_jobs(App& app, Core& core, std::vector<JobSpec> jobs) {
  // The registry lets run_job find a job by name; the timed loops run on the shared runtime.
  core.set_jobs(std::move(jobs));
}

}  // namespace ferrow_core
