#pragma once
// The application handle and the shared Core state: what commands, jobs, hooks and the desktop
// modules reach. Start-up (run.cpp) builds both; nothing here knows how.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app_spec.hpp"
#include "core/base/threads.hpp"
#include "core/base/events.hpp"

namespace ferrow_core {

class Clock;
class Db;
class Http;
class LocalService;
class Runtime;
class Scheduler;
namespace platform {
class Backend;
class EventLoop;
class WindowHost;
}  // namespace platform

// The one shared state object, created once by set-up.
struct Core {
  Core();
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  ProductInfo info;
  std::shared_ptr<Http> http;
  std::filesystem::path data_dir;
  std::shared_ptr<Db> db;
  std::shared_ptr<Clock> clock;  // what the jobs read the time from
  std::shared_ptr<LocalService> local_service;  // the catalogue service on this computer
  ThreadGroup toasts;            // notifications on their way to the desktop

  // Fills the job registry and starts one loop per job on the clock. Returns at once.
  void start_jobs(App& app, std::vector<JobSpec> jobs);
  std::optional<JobSpec> find_job(std::string_view name) const;

  void set_pending_route(std::string route);
  std::optional<std::string> take_pending_route();

  // Ends the background work: no job loop wakes after this (a run in progress finishes first), and
  // every notification on its way has been handed over.
  void stop();

 private:
  mutable std::mutex jobs_mutex_;
  std::vector<JobSpec> jobs_;
  std::unique_ptr<Scheduler> scheduler_;
  std::mutex route_mutex_;
  std::optional<std::string> pending_route_;
};

// The application handle: the platform's facilities, the runtime and the managed Core.
class App final : public EventSink {
 public:
  App(platform::Backend& backend, Runtime& runtime) : backend_(backend), runtime_(runtime) {}

  platform::Backend& platform() const { return backend_; }
  platform::EventLoop& loop() const;
  platform::WindowHost& windows() const;
  Runtime& runtime() const { return runtime_; }

  // Empty until set-up registers it.
  std::shared_ptr<Core> core() const { return core_.load(); }
  void manage(std::shared_ptr<Core> core) { core_.store(std::move(core)); }

  void emit(const std::string& event, const nlohmann::json& payload = nullptr) const override;
  // Runs fn on the main thread: now when already there, else posted.
  void on_main(std::function<void()> fn) const;
  void exit(int code) const;

 private:
  platform::Backend& backend_;
  Runtime& runtime_;
  std::atomic<std::shared_ptr<Core>> core_;
};

}  // namespace ferrow_core
