/*
 * Keeps an in-memory picture of the desktop: the platform calls write windows, tray, hotkeys,
 * notifications and dialog questions into members, state() renders them as one JSON object, and
 * act() plays the user by running callbacks stored earlier. One mutex guards the recorded data.
 * Code handed in from outside (listeners, close checks, dialog answers, user callbacks) runs only
 * after the lock is released, because it may call back into this class and std::mutex is not
 * recursive. on_emit and allow_close are read without the lock, so set them before other threads
 * use the recorder. A window has to be added before calls on its label take effect.
 */
#include "core/backends/headless/recorder.hpp"

#include <fmt/format.h>

namespace ferrow_core::platform::headless {

using nlohmann::json;

void Recorder::add_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  // Adding a label again replaces its entry, so the window starts hidden and unfocused and loses
  // its focus-lost callback.
  windows_[label] = Window{};
}

// --- windows ---

bool Recorder::has_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

void Recorder::show(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.visible = true;
}

void Recorder::hide(const std::string& label) {
  std::lock_guard lock(mutex_);
  // Hiding also takes the focus away, which keeps the rule that focus() enforces too: a window
  // that is not visible is not focused.
  if (auto it = windows_.find(label); it != windows_.end()) it->second.visible = it->second.focused = false;
}

void Recorder::unminimize(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.minimized = false;
}

void Recorder::focus(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // Focusing a hidden or unknown window changes nothing, so the window that had the focus keeps
  // it.
  if (it == windows_.end() || !it->second.visible) return;
  // One pass sets the target and clears the rest, so at most one window is focused.
  for (auto& [other, window] : windows_) window.focused = other == label;
}

std::optional<bool> Recorder::is_visible(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) return it->second.visible;
  return std::nullopt;
}

std::optional<bool> Recorder::is_focused(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) return it->second.focused;
  return std::nullopt;
}

void Recorder::on_focus_lost(const std::string& label, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.on_focus_lost = std::move(fn);
}

void Recorder::start_drag(const std::string& label) {
  std::lock_guard lock(mutex_);
  drags_.push_back(label);
}

void Recorder::emit(const std::string& event, const std::string& payload_json) {
  {
    std::lock_guard lock(mutex_);
    // Exceptions are off in this parse: a payload that is not valid JSON is recorded as a
    // discarded value instead of throwing out of emit().
    events_.push_back({{"event", event}, {"payload", json::parse(payload_json, nullptr, false)}});
  }
  // Runs outside the lock, so a listener may call the recorder. It gets the payload text as it was
  // passed in, not the parsed copy.
  if (on_emit) on_emit(event, payload_json);
}

// --- tray ---

tl::expected<void, std::string> Recorder::create(TrayConfig config) {
  std::lock_guard lock(mutex_);
  // A second create() replaces the whole tray, including its check marks and callbacks.
  tray_ = std::move(config);
  return {};
}

std::optional<bool> Recorder::checked(const std::string& id) {
  std::lock_guard lock(mutex_);
  // No value stands for two cases: there is no tray yet, or no item has this id.
  if (!tray_) return std::nullopt;
  for (const auto& item : tray_->items) {
    if (item.id == id) return item.checked;
  }
  return std::nullopt;
}

void Recorder::set_checked(const std::string& id, bool checked) {
  std::lock_guard lock(mutex_);
  if (!tray_) return;
  for (auto& item : tray_->items) {
    if (item.id == id) item.checked = checked;
  }
}

// --- the other facilities ---

tl::expected<void, std::string> Recorder::notify(const Notification& notification, std::function<void()> on_click) {
  std::lock_guard lock(mutex_);
  notifications_.push_back({{"title", notification.title},
                            {"body", notification.body},
                            {"route", notification.route ? json(*notification.route) : json(nullptr)}});
  // Pushed under the same lock as the record above, so both vectors stay the same length and a
  // notification's position in state() is the index that act() takes for a click. An empty
  // callback is stored too, to keep the positions aligned.
  notification_clicks_.push_back(std::move(on_click));
  return {};
}

tl::expected<void, std::string> Recorder::add(const std::string& accelerator, std::function<void()> on_press) {
  std::lock_guard lock(mutex_);
  // A taken accelerator is refused and the first callback stays in place.
  if (hotkeys_.contains(accelerator)) return tl::unexpected(fmt::format("{} is already registered", accelerator));
  hotkeys_[accelerator] = std::move(on_press);
  return {};
}

tl::expected<void, std::string> Recorder::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  return {};
}

void Recorder::inhibit_sleep(bool on) {
  std::lock_guard lock(mutex_);
  awake_ = on;
}

void Recorder::on_second_start(Handler handler) {
  std::lock_guard lock(mutex_);
  second_start_ = std::move(handler);
}

// --- file dialogs ---

void Recorder::choose(const FileQuestion& question, FileAnswer answer) {
  std::optional<std::filesystem::path> choice;
  {
    std::lock_guard lock(mutex_);
    file_questions_.push_back({{"purpose", question.purpose == FileQuestion::Purpose::save ? "save" : "open"},
                               {"title", question.title},
                               {"suggestedName", question.suggested_name}});
    // Copied under the lock so that the answer can run without it; the answer may then open
    // another dialog or change the choice.
    choice = file_choice_;
  }
  answer(std::move(choice));
}

void Recorder::set_file_choice(std::optional<std::filesystem::path> choice) {
  std::lock_guard lock(mutex_);
  file_choice_ = std::move(choice);
}

// --- what tests see and do ---

json Recorder::state() {
  std::lock_guard lock(mutex_);
  json windows = json::object();
  for (const auto& [label, window] : windows_)
    windows[label] = {{"visible", window.visible}, {"focused", window.focused}, {"minimized", window.minimized}};
  // Stays JSON null until create() has been called, so a test can tell a missing tray from an
  // empty one.
  json tray = nullptr;
  if (tray_) {
    tray = {{"tooltip", tray_->tooltip}, {"icon", tray_->icon}, {"items", json::array()}};
    for (const auto& item : tray_->items)
      tray["items"].push_back({{"id", item.id}, {"label", item.label}, {"checked", item.checked},
                               {"kind", item.kind == TrayItem::Kind::check       ? "check"
                                        : item.kind == TrayItem::Kind::separator ? "separator"
                                                                                 : "item"}});
  }
  json hotkeys = json::array();
  // Only the accelerators are listed, as callbacks have no JSON form; the map yields them in
  // sorted order.
  for (const auto& [accelerator, fn] : hotkeys_) hotkeys.push_back(accelerator);
  return {{"windows", windows}, {"events", events_}, {"notifications", notifications_}, {"opened", opened_},
          {"drags", drags_},     {"tray", tray},      {"hotkeys", hotkeys},             {"awake", awake_},
          {"fileQuestions", file_questions_}};
}

// Works in two phases: under the lock it checks the action, updates the recorded state and copies
// the callback; after the lock it runs the copy. An action that cannot be carried out returns an
// error before any callback runs. The value() lookups throw when the action is not an object or a
// field has the wrong type.
tl::expected<void, std::string> Recorder::act(const json& action) {
  const auto kind = action.value("action", "");
  const auto label = action.value("label", "");
  std::function<void()> callback;
  {
    std::lock_guard lock(mutex_);
    if (kind == "close") {
      if (!windows_.contains(label)) return tl::unexpected("no window " + label);
    } else if (kind == "blur") {
      auto it = windows_.find(label);
      if (it == windows_.end()) return tl::unexpected("no window " + label);
      it->second.focused = false;
      // A copy, so the call below still has its function if the window is closed or its callback
      // replaced meanwhile.
      callback = it->second.on_focus_lost;
    } else if (kind == "hotkey") {
      auto it = hotkeys_.find(action.value("accelerator", ""));
      if (it == hotkeys_.end()) return tl::unexpected(std::string("no such hotkey"));
      callback = it->second;
    } else if (kind == "tray-click") {
      if (!tray_) return tl::unexpected(std::string("no tray"));
      callback = tray_->on_left_click;
    } else if (kind == "tray-menu") {
      if (!tray_) return tl::unexpected(std::string("no tray"));
      const auto id = action.value("id", "");
      for (auto& item : tray_->items) {
        // Flipped before on_menu runs, so a handler that asks checked() sees the new mark: an
        // unchecked item already reads true there.
        if (item.id == id && item.kind == TrayItem::Kind::check) item.checked = !item.checked;
      }
      callback = [on_menu = tray_->on_menu, id] { on_menu(id); };
    } else if (kind == "notification-click") {
      const auto index = action.value("index", std::size_t{0});
      // A missing index means 0, the oldest notification; with none recorded, 0 >= 0 and the
      // action is refused.
      if (index >= notification_clicks_.size()) return tl::unexpected(std::string("no such notification"));
      callback = notification_clicks_[index];
    } else if (kind == "file-choice") {
      // The same answer for every dialog from now on: the file at "path", or cancel without one.
      const auto path = action.value("path", "");
      file_choice_ = path.empty() ? std::nullopt : std::optional<std::filesystem::path>(path);
      return {};
    } else if (kind == "second-instance") {
      if (!second_start_) return tl::unexpected(std::string("no handler for a later start"));
      // Both the handler and the arguments are captured by value, as the lambda runs after the
      // lock is gone. Without "args" the handler gets an empty list.
      callback = [handler = second_start_, args = action.value("args", std::vector<std::string>{})] {
        handler(args, ".");
      };
    } else {
      return tl::unexpected("unknown action " + kind);
    }
  }
  if (kind == "close") {
    // Asked without the lock, since the check may query or hide windows. With no check set the
    // window closes; a refusal keeps the window and still counts as success.
    if (!allow_close || allow_close(label)) {
      std::lock_guard lock(mutex_);
      windows_.erase(label);
    }
    return {};
  }
  // A callback that was never set is skipped, and the action still succeeds.
  if (callback) callback();
  return {};
}

}  // namespace ferrow_core::platform::headless
