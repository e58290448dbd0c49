/*
 * Runs the shared background work and passes events and calls on to the platform. Each job is kept
 * twice: in a registry for lookup by name and in the scheduler's loops.
 */
#include "core/app/app.hpp"

#include "core/jobs/scheduler.hpp"
#include "core/platform/backend.hpp"
#include "core/platform/event_loop.hpp"
#include "core/platform/window_host.hpp"

namespace ferrow_core {

using nlohmann::json;

// --- Core ---

Core::Core() = default;

Core::~Core() { stop(); }

void Core::start_jobs(App& app, std::vector<JobSpec> jobs) {
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_ = jobs;
  }
  // The registry lock is already released here, so a running job that calls find_job cannot block
  // this stop.
  if (scheduler_) scheduler_->stop();
  scheduler_ = std::make_unique<Scheduler>(app, db, clock);
  scheduler_->start(std::move(jobs));
}

std::optional<JobSpec> Core::find_job(std::string_view name) const {
  std::lock_guard lock(jobs_mutex_);
  for (const auto& job : jobs_) {
    if (job.name == name) return job;
  }
  return std::nullopt;
}

void Core::set_pending_route(std::string route) {
  std::lock_guard lock(route_mutex_);
  pending_route_ = std::move(route);
}

std::optional<std::string> Core::take_pending_route() {
  std::lock_guard lock(route_mutex_);
  return std::exchange(pending_route_, std::nullopt);
}

void Core::stop() {
  // Jobs end first, since a last run could still add toasts for the wait below to collect.
  if (scheduler_) scheduler_->stop();
  toasts.wait();
}

// --- App ---

platform::EventLoop& App::loop() const { return backend_.loop(); }

platform::WindowHost& App::windows() const { return backend_.windows(); }

void App::emit(const std::string& event, const json& payload) const {
  // Invalid UTF-8 in the payload becomes a replacement character; the default handler would throw.
  windows().emit(event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
}

void App::on_main(std::function<void()> fn) const {
  if (loop().on_main_thread()) fn();
  else loop().post(std::move(fn));
}

void App::exit(int code) const { loop().exit(code); }

}  // namespace ferrow_core
