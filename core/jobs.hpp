#pragma once
// The job scheduler: one loop per background job, on the shared runtime, timed by a clock.
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_spec.hpp"

namespace ferrow_core {

class App;
class Clock;
struct Core;

// Fills the job registry with the product's jobs and starts one loop per job. Returns at once.
void start_jobs(App& app, const std::shared_ptr<Core>& core, std::vector<JobSpec> jobs);

// "HH:MM" with surrounding white space allowed, hour < 24 and minute < 60; 7:5 reads as 07:05.
std::optional<std::pair<unsigned, unsigned>> parse_hhmm(std::string_view text);

// The command run_job.
class CommandTable;
CommandTable job_commands();

}  // namespace ferrow_core
