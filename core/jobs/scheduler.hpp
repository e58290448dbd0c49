#pragma once
// The job scheduler: one loop per background job, timed by a clock, until it is stopped.
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jobs/job_spec.hpp"

namespace ferrow_core {

class Clock;
class Db;

class Scheduler {
 public:
  // Job bodies get the application handle; the loops read the database and wait on the clock.
  Scheduler(App& app, std::shared_ptr<Db> db, std::shared_ptr<Clock> clock);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts one loop per job. Returns at once.
  void start(std::vector<JobSpec> jobs);
  // No loop wakes after this returns; a run in progress finishes first.
  void stop();

 private:
  struct Loop;
  struct Gate;

  App& app_;
  std::shared_ptr<Db> db_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Gate> gate_;
  std::vector<std::shared_ptr<Loop>> loops_;
};

// "HH:MM" with surrounding white space allowed, hour < 24 and minute < 60; 7:5 reads as 07:05.
std::optional<std::pair<unsigned, unsigned>> parse_hhmm(std::string_view text);

}  // namespace ferrow_core
