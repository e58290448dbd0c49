#pragma once
// The application core: the shared Core state, the application handle and run().
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_spec.hpp"
#include "core/commands.hpp"
#include "core/context.hpp"

namespace ferrow_core {

class Clock;
class Db;
class Http;
class Runtime;
namespace platform {
class Shell;
}

// The one shared state object, created once by set-up.
struct Core {
  ProductInfo info;
  std::shared_ptr<Http> http;
  std::filesystem::path data_dir;
  std::shared_ptr<Db> db;
  std::shared_ptr<Clock> clock;  // what the jobs read the time from

  void set_jobs(std::vector<JobSpec> jobs);
  std::optional<JobSpec> find_job(std::string_view name) const;

  void set_pending_route(std::string route);
  std::optional<std::string> take_pending_route();

 private:
  mutable std::mutex jobs_mutex_;
  std::vector<JobSpec> jobs_;
  std::mutex route_mutex_;
  std::optional<std::string> pending_route_;
};

// The application handle: the shell, the runtime and the managed Core.
class App {
 public:
  App(platform::Shell& shell, Runtime& runtime) : shell_(shell), runtime_(runtime) {}

  platform::Shell& shell() const { return shell_; }
  Runtime& runtime() const { return runtime_; }

  // Empty until set-up registers it.
  std::shared_ptr<Core> core() const { return core_.load(); }
  void manage(std::shared_ptr<Core> core) { core_.store(std::move(core)); }

  // Sends an event to every page; a failure to send is dropped.
  void emit(const std::string& event, const nlohmann::json& payload = nullptr) const;
  // Runs fn on the main thread: now when already there, else posted.
  void on_main(std::function<void()> fn) const;
  void exit(int code) const;

 private:
  platform::Shell& shell_;
  Runtime& runtime_;
  std::atomic<std::shared_ptr<Core>> core_;
};

// Runs the application until it exits; the answer is the process's exit code.
int run(AppSpec spec, Context context, CommandTable commands, int argc, char** argv);

// Stores the route as pending, shows the main window and sends "navigate" to every page.
void open_route(App& app, const std::string& route);

}  // namespace ferrow_core
