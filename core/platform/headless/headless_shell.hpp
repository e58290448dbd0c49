#pragma once
// A shell with no windows: it records what the windows would do and serves the pages and the
// command bridge over loopback HTTP, for tests and page work.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/platform/shell.hpp"

namespace httplib {
class Server;
}

namespace ferrow_core::platform::headless {

class EventHub;

class HeadlessShell final : public Shell {
 public:
  HeadlessShell(int port, std::vector<std::string> args);
  ~HeadlessShell() override;

  tl::expected<void, std::string> build(ShellConfig config) override;
  int run(std::function<void()> ready) override;
  void exit(int code) override;
  void post(std::function<void()> fn) override;
  bool on_main_thread() const override;
  std::vector<std::string> args() const override { return args_; }

  bool has_window(const std::string& label) override;
  void show(const std::string& label) override;
  void hide(const std::string& label) override;
  void unminimize(const std::string& label) override;
  void focus(const std::string& label) override;
  std::optional<bool> is_visible(const std::string& label) override;
  std::optional<bool> is_focused(const std::string& label) override;
  void on_focus_lost(const std::string& label, std::function<void()> fn) override;
  void start_drag(const std::string& label) override;

  void emit(const std::string& event, const std::string& payload_json) override;

  tl::expected<void, std::string> register_hotkey(const std::string& accelerator, std::function<void()> on_press) override;
  tl::expected<void, std::string> create_tray(TrayConfig config) override;
  std::optional<bool> tray_checked(const std::string& id) override;
  void set_tray_checked(const std::string& id, bool checked) override;
  tl::expected<void, std::string> open_url(const std::string& url) override;
  tl::expected<void, std::string> notify(const Notification& notification, std::function<void()> on_click) override;
  void inhibit_sleep(bool on) override;

  // Everything recorded so far: windows, events, notifications, opened addresses, tray, exit code.
  nlohmann::json state();

 private:
  struct Window {
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    std::function<void()> on_focus_lost;
  };

  void install_routes();
  // Runs fn on the main thread and waits for it; false when the loop has ended.
  bool run_on_main(std::function<void()> fn);
  tl::expected<void, std::string> act(const nlohmann::json& action);
  bool authorised(const std::string& token) const;

  int port_;
  std::vector<std::string> args_;
  std::string token_;
  ShellConfig config_;
  std::string csp_;

  // The main loop.
  std::thread::id main_thread_;
  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;

  // What the windows and services would show; read by tests through /shell/state.
  std::mutex state_mutex_;
  std::map<std::string, Window> windows_;
  std::vector<nlohmann::json> events_;
  std::vector<nlohmann::json> notifications_;
  std::vector<std::function<void()>> notification_clicks_;
  std::vector<std::string> opened_;
  std::vector<std::string> drags_;
  bool awake_ = false;
  std::optional<TrayConfig> tray_;
  std::map<std::string, std::function<void()>> hotkeys_;

  std::unique_ptr<EventHub> hub_;
  std::unique_ptr<httplib::Server> server_;
  std::thread server_thread_;
};

}  // namespace ferrow_core::platform::headless
