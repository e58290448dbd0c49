#pragma once
// The headless facilities: what the windows, tray, notifications, hotkeys, opener, keep-awake and
// file dialogs would show, recorded for tests; and the user's side of them (closing a window,
// pressing a hotkey, clicking the tray or a notification, a later start, the file chosen in a
// dialog), acted out on request.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/file_chooser.hpp"
#include "core/platform/hotkeys.hpp"
#include "core/platform/notifier.hpp"
#include "core/platform/opener.hpp"
#include "core/platform/single_instance.hpp"
#include "core/platform/sleep_inhibitor.hpp"
#include "core/platform/tray.hpp"
#include "core/platform/window_host.hpp"

namespace ferrow_core::platform::headless {

class Recorder final : public WindowHost,
                       public Tray,
                       public Notifier,
                       public Hotkeys,
                       public Opener,
                       public SleepInhibitor,
                       public SingleInstance,
                       public FileChooser {
 public:
  // Called for every event after it is recorded (the event streams of the pages).
  std::function<void(const std::string& event, const std::string& payload_json)> on_emit;
  // Asked when a window is closed; false keeps it.
  std::function<bool(const std::string& label)> allow_close;

  void add_window(const std::string& label);

  // WindowHost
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

  // Tray
  tl::expected<void, std::string> create(TrayConfig config) override;
  std::optional<bool> checked(const std::string& id) override;
  void set_checked(const std::string& id, bool checked) override;

  // Notifier, Hotkeys, Opener, SleepInhibitor, SingleInstance
  tl::expected<void, std::string> notify(const Notification& notification, std::function<void()> on_click) override;
  tl::expected<void, std::string> add(const std::string& accelerator, std::function<void()> on_press) override;
  tl::expected<void, std::string> open_url(const std::string& url) override;
  void inhibit_sleep(bool on) override;
  void on_second_start(Handler handler) override;

  // FileChooser: every question is answered at once with the file set by set_file_choice, as a
  // user who picks that file; with none set, as a user who cancels.
  void choose(const FileQuestion& question, FileAnswer answer) override;
  // The file the user picks in every dialog from now on; none to cancel them. Any thread.
  void set_file_choice(std::optional<std::filesystem::path> choice);

  // Everything recorded so far: windows, events, notifications, opened addresses, tray, hotkeys,
  // keep-awake, file questions.
  nlohmann::json state();
  // Stands in for the user and the desktop. Main thread.
  tl::expected<void, std::string> act(const nlohmann::json& action);

 private:
  struct Window {
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    std::function<void()> on_focus_lost;
  };

  std::mutex mutex_;
  std::map<std::string, Window> windows_;
  std::vector<nlohmann::json> events_;
  std::vector<nlohmann::json> notifications_;
  std::vector<std::function<void()>> notification_clicks_;
  std::vector<std::string> opened_;
  std::vector<std::string> drags_;
  bool awake_ = false;
  std::optional<TrayConfig> tray_;
  std::map<std::string, std::function<void()>> hotkeys_;
  Handler second_start_;
  std::vector<nlohmann::json> file_questions_;
  std::optional<std::filesystem::path> file_choice_;
};

}  // namespace ferrow_core::platform::headless
