#include "core/platform/headless/headless_shell.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <random>

#include <fmt/format.h>
#include <httplib.h>

#include "core/assets.hpp"

namespace ferrow_core::platform {

// --- the backend's entry points ---

std::unique_ptr<Shell> make_shell(int argc, char** argv) {
  // Port 0 means any free port, and atoi also gives 0 for text that is not a number. Both "--port
  // 8080" and "--port=8080" are taken out of the arguments; a final "--port" without a value stays
  // in them, as does the program name at index 0.
  int port = 0;
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i > 0 && arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (i > 0 && arg.starts_with("--port=")) {
      port = std::atoi(arg.c_str() + 7);
    } else {
      args.push_back(arg);
    }
  }
  return std::make_unique<headless::HeadlessShell>(port, std::move(args));
}

bool webview_runtime_installed() { return true; }

bool ask_yes_no(const std::string&, const std::string& text) {
  // Nobody to ask: the message goes to standard error.
  std::fprintf(stderr, "%s\n", text.c_str());
  // The caller gets "no", so whatever the question would have allowed does not happen.
  return false;
}

namespace headless {

using nlohmann::json;

// Server-sent event streams, one per connected page.
class EventHub {
 public:
  // One page's mailbox: publish fills the queue and the page's stream empties it, both under this
  // mutex. It is shared because the hub and the stream's callbacks each hold it, so it outlives
  // its removal from the hub.
  struct Subscriber {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> queue;
    bool closed = false;
  };

  std::shared_ptr<Subscriber> subscribe() {
    auto subscriber = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    subscribers_.push_back(subscriber);
    return subscriber;
  }

  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
    std::lock_guard lock(mutex_);
    std::erase(subscribers_, subscriber);
  }

  void publish(const std::string& event, const std::string& payload) {
    // The blank line ends a server-sent event: event "tick" with payload {} becomes "event: tick",
    // "data: {}" and an empty line. Only current subscribers get it; a page that connects later
    // does not see earlier events.
    const auto text = fmt::format("event: {}\ndata: {}\n\n", event, payload);
    std::lock_guard lock(mutex_);
    for (auto& subscriber : subscribers_) {
      std::lock_guard inner(subscriber->mutex);
      subscriber->queue.push_back(text);
      subscriber->ready.notify_one();
    }
  }

  void close_all() {
    std::lock_guard lock(mutex_);
    for (auto& subscriber : subscribers_) {
      std::lock_guard inner(subscriber->mutex);
      // Text still queued is not delivered, because the stream looks at closed before it looks at
      // the queue.
      subscriber->closed = true;
      subscriber->ready.notify_one();
    }
  }

 private:
  // Taken before a subscriber's own mutex when both are needed. Code holding a subscriber's mutex
  // must not call into the hub, or the two orders could deadlock.
  std::mutex mutex_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
};

namespace {

std::string random_token() {
  std::random_device device;
  std::string token;
  // Each hexadecimal digit carries 4 bits, so 32 of them make 128 bits.
  for (int i = 0; i < 32; ++i) token += "0123456789abcdef"[device() % 16];
  return token;
}

}  // namespace

HeadlessShell::HeadlessShell(int port, std::vector<std::string> args)
    : port_(port), args_(std::move(args)), token_(random_token()), hub_(std::make_unique<EventHub>()),
      server_(std::make_unique<httplib::Server>()) {
  // SIGTERM and SIGINT end the program politely (exit code 0). They are blocked here, before any
  // other thread exists, so that every later thread inherits the mask and only the watcher sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([this, signals] {
    int received = 0;
    sigwait(&signals, &received);
    // This is the member exit, not the C library's: it records code 0 and wakes the loop, so run
    // shuts down in its normal order. The watcher handles one signal and then finishes.
    exit(0);
  }).detach();
}

HeadlessShell::~HeadlessShell() {
  // Repeats the shutdown at the end of run for a shell whose run was never reached, for example
  // after build failed. After a normal run the thread is already joined and joinable is false.
  hub_->close_all();
  server_->stop();
  if (server_thread_.joinable()) server_thread_.join();
}

bool HeadlessShell::authorised(const std::string& token) const { return token == token_; }

tl::expected<void, std::string> HeadlessShell::build(ShellConfig config) {
  config_ = std::move(config);
  // The pages call commands on their own origin, which the policy's 'self' already allows.
  csp_ = content_security_policy(*config_.context, "", config_.service_base);
  // Routes are in place before the port is bound, and the port is bound before run prints it.
  install_routes();
  // Binding here rather than in run lets a busy port come back as an error from build. With port 0
  // the system's choice is stored in port_, so the address printed later is the real one; a
  // failure leaves -1.
  if (port_ == 0) port_ = server_->bind_to_any_port("127.0.0.1");
  else if (!server_->bind_to_port("127.0.0.1", port_)) port_ = -1;
  if (port_ <= 0) return tl::unexpected(std::string("cannot listen on 127.0.0.1"));
  return {};
}

void HeadlessShell::install_routes() {
  auto& server = *server_;
  // A worker is occupied for as long as its connection lasts, so every open event stream and every
  // command waiting for an answer takes one of the 16.
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  // An idle page connection must not hold up the end of the program for long.
  server.set_keep_alive_timeout(1);

  server.Post(R"(/ipc/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
    if (!authorised(request.get_header_value("X-Ferrow-Token"))) {
      response.status = 403;
      return;
    }
    // The part after /ipc/ is the command: /ipc/save gives "save".
    const std::string command = request.matches[1];
    const std::string label = request.has_header("X-Ferrow-Label") ? request.get_header_value("X-Ferrow-Label") : "main";
    // Shared with the answer callback, which may be called long after on_invoke returns, even when
    // this request has already given up with 503. The callback may be called only once, since a
    // second set_value throws.
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = answer->get_future();
    // Capturing by reference works because run_on_main keeps this thread waiting while the main
    // thread uses label, command and the request.
    bool posted = run_on_main([&] {
      config_.on_invoke(label, command, request.body, [answer](bool ok, std::string text) {
        answer->set_value({ok, std::move(text)});
      });
    });
    // An async answer is posted back to the loop; once the loop has ended it never comes.
    while (posted && future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      std::lock_guard lock(queue_mutex_);
      // Tests whether a code is present, not its value, so exit(0) counts as ended too.
      posted = !exit_code_;
    }
    if (!posted) {
      response.status = 503;
      return;
    }
    auto [ok, text] = future.get();
    response.status = ok ? 200 : 400;
    response.set_content(text, "application/json");
  });

  server.Get("/events", [this](const httplib::Request& request, httplib::Response& response) {
    // The token comes in the query here because a browser's EventSource cannot set request
    // headers.
    if (!authorised(request.get_param_value("t"))) {
      response.status = 403;
      return;
    }
    auto subscriber = hub_->subscribe();
    response.set_header("Cache-Control", "no-store");
    // The provider is called again and again while it returns true; each call waits up to a second
    // and then writes either the queued events or an idle line. False ends the stream, and the
    // last callback then removes the subscriber from the hub.
    response.set_chunked_content_provider(
        "text/event-stream",
        [subscriber](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(subscriber->mutex);
          subscriber->ready.wait_for(lock, std::chrono::seconds(1),
                                     [&] { return subscriber->closed || !subscriber->queue.empty(); });
          if (subscriber->closed) return false;
          if (subscriber->queue.empty()) return sink.write(": idle\n\n", 8);  // notices a page that went away
          while (!subscriber->queue.empty()) {
            const auto text = std::move(subscriber->queue.front());
            subscriber->queue.pop_front();
            if (!sink.write(text.data(), text.size())) return false;
          }
          return true;
        },
        [this, subscriber](bool) { hub_->unsubscribe(subscriber); });
  });

  server.Get("/shell/state", [this](const httplib::Request& request, httplib::Response& response) {
    if (!authorised(request.get_param_value("t"))) {
      response.status = 403;
      return;
    }
    // Built on the server thread under the locks, not through the queue, so it answers even while
    // the main thread is busy. Invalid UTF-8 is replaced rather than making dump throw.
    response.set_content(state().dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });

  server.Post("/shell/act", [this](const httplib::Request& request, httplib::Response& response) {
    if (!authorised(request.get_header_value("X-Ferrow-Token"))) {
      response.status = 403;
      return;
    }
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // keeps the error set on the next line.
    const auto action = json::parse(request.body, nullptr, false);
    tl::expected<void, std::string> result = tl::unexpected(std::string("the action must be a JSON object"));
    if (action.is_object() && !run_on_main([&] { result = act(action); }))
      result = tl::unexpected(std::string("the application has ended"));
    response.status = result ? 200 : 400;
    response.set_content(result ? "null" : json(result.error()).dump(), "application/json");
  });

  // Has to stay the last GET route: handlers are tried in the order they were added, and this
  // pattern matches every path. The path excludes the query, so /?t=... is looked up as "/".
  server.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
    auto asset = load_asset(config_.context->assets, request.path);
    if (!asset) {
      response.status = 404;
      return;
    }
    response.set_header("Content-Security-Policy", csp_);
    response.set_header("Cache-Control", "no-store");
    response.set_content(std::move(asset->bytes), asset->mime);
  });
}

int HeadlessShell::run(std::function<void()> ready) {
  main_thread_ = std::this_thread::get_id();
  {
    std::lock_guard lock(state_mutex_);
    // Filled before the server starts and before ready runs, so both find the configured windows.
    // Each starts with the defaults of Window.
    for (const auto& window : config_.context->windows) windows_[window.label] = Window{};
  }
  // listen_after_bind blocks until the server stops, so it needs its own thread. Requests that
  // arrive before the loop below starts wait in queue_, so their work runs after ready has
  // returned.
  server_thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only ends a server that is already running: wait for it, so an early exit cannot hang.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ready();
  {
    std::lock_guard lock(queue_mutex_);
    if (!exit_code_) {
      // Whoever started the program can read the address and token from this line; endl flushes it
      // at once even into a pipe. It is skipped if ready has already asked to exit.
      std::cout << "ready http://127.0.0.1:" << port_ << "/?t=" << token_ << std::endl;
    }
  }
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue_mutex_);
      queue_ready_.wait(lock, [this] { return exit_code_ || !queue_.empty(); });
      // Checked before the queue, so tasks still waiting when exit is called are not run.
      if (exit_code_) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, because a task may itself call post or exit, which take queue_mutex_.
    task();
  }
  {
    // Dropping what never ran releases the server threads that wait for it.
    std::lock_guard lock(queue_mutex_);
    queue_.clear();
  }
  // Wakes the open streams first so that their workers can finish; the join then waits for the
  // server to wind down.
  hub_->close_all();
  server_->stop();
  if (server_thread_.joinable()) server_thread_.join();
  std::lock_guard lock(queue_mutex_);
  return *exit_code_;
}

void HeadlessShell::exit(int code) {
  std::lock_guard lock(queue_mutex_);
  // The first code wins: exit(3) followed by exit(0) makes run return 3. Callable from any thread,
  // as it only sets the code and wakes the loop.
  if (!exit_code_) exit_code_ = code;
  queue_ready_.notify_all();
}

void HeadlessShell::post(std::function<void()> fn) {
  std::lock_guard lock(queue_mutex_);
  // After exit the function is dropped without a word, so callers must not count on it running.
  if (exit_code_) return;
  queue_.push_back(std::move(fn));
  queue_ready_.notify_one();
}

// main_thread_ is set at the start of run, so the answer has meaning only from then on.
bool HeadlessShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// Queues fn and blocks until the main loop has run it, which lets callers capture locals by
// reference. False means the loop had already been told to end and fn was not queued. Must not be
// called on the main thread, which would wait for itself.
bool HeadlessShell::run_on_main(std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  {
    std::lock_guard lock(queue_mutex_);
    if (exit_code_) return false;
    queue_.push_back([fn = std::move(fn), done] {
      fn();
      done->set_value();
    });
    queue_ready_.notify_one();
  }
  future.wait();
  return true;
}

// --- windows ---

bool HeadlessShell::has_window(const std::string& label) {
  std::lock_guard lock(state_mutex_);
  return windows_.contains(label);
}

void HeadlessShell::show(const std::string& label) {
  std::lock_guard lock(state_mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.visible = true;
}

void HeadlessShell::hide(const std::string& label) {
  std::lock_guard lock(state_mutex_);
  // A hidden window cannot keep the focus. The focus-lost callback is not called here; only the
  // "blur" action in act triggers it.
  if (auto it = windows_.find(label); it != windows_.end()) it->second.visible = it->second.focused = false;
}

void HeadlessShell::unminimize(const std::string& label) {
  std::lock_guard lock(state_mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.minimized = false;
}

void HeadlessShell::focus(const std::string& label) {
  std::lock_guard lock(state_mutex_);
  auto it = windows_.find(label);
  // An unknown or hidden window leaves the focus where it was. Otherwise exactly one window ends
  // up focused: focusing "b" clears the flag on "a" in the same pass.
  if (it == windows_.end() || !it->second.visible) return;
  for (auto& [other, window] : windows_) window.focused = other == label;
}

std::optional<bool> HeadlessShell::is_visible(const std::string& label) {
  std::lock_guard lock(state_mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) return it->second.visible;
  return std::nullopt;
}

std::optional<bool> HeadlessShell::is_focused(const std::string& label) {
  std::lock_guard lock(state_mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) return it->second.focused;
  return std::nullopt;
}

void HeadlessShell::on_focus_lost(const std::string& label, std::function<void()> fn) {
  std::lock_guard lock(state_mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.on_focus_lost = std::move(fn);
}

void HeadlessShell::start_drag(const std::string& label) {
  std::lock_guard lock(state_mutex_);
  drags_.push_back(label);
}

void HeadlessShell::emit(const std::string& event, const std::string& payload_json) {
  {
    std::lock_guard lock(state_mutex_);
    // Text that is not valid JSON is recorded as a discarded value instead of throwing; pages
    // receive the original text either way.
    events_.push_back({{"event", event}, {"payload", json::parse(payload_json, nullptr, false)}});
  }
  hub_->publish(event, payload_json);
}

// --- services ---

tl::expected<void, std::string> HeadlessShell::register_hotkey(const std::string& accelerator,
                                                               std::function<void()> on_press) {
  std::lock_guard lock(state_mutex_);
  // A second registration is refused and the first callback stays in place.
  if (hotkeys_.contains(accelerator)) return tl::unexpected(fmt::format("{} is already registered", accelerator));
  hotkeys_[accelerator] = std::move(on_press);
  return {};
}

tl::expected<void, std::string> HeadlessShell::create_tray(TrayConfig config) {
  std::lock_guard lock(state_mutex_);
  tray_ = std::move(config);
  return {};
}

std::optional<bool> HeadlessShell::tray_checked(const std::string& id) {
  std::lock_guard lock(state_mutex_);
  if (!tray_) return std::nullopt;
  for (const auto& item : tray_->items) {
    // The first item with this id decides; no tray or no such id gives nullopt.
    if (item.id == id) return item.checked;
  }
  return std::nullopt;
}

void HeadlessShell::set_tray_checked(const std::string& id, bool checked) {
  std::lock_guard lock(state_mutex_);
  if (!tray_) return;
  for (auto& item : tray_->items) {
    // Changes the mark only and does not call on_menu, unlike a click simulated by act.
    if (item.id == id) item.checked = checked;
  }
}

tl::expected<void, std::string> HeadlessShell::open_url(const std::string& url) {
  std::lock_guard lock(state_mutex_);
  opened_.push_back(url);
  return {};
}

tl::expected<void, std::string> HeadlessShell::notify(const Notification& notification, std::function<void()> on_click) {
  std::lock_guard lock(state_mutex_);
  notifications_.push_back(
      {{"title", notification.title}, {"body", notification.body}, {"route", notification.route ? json(*notification.route) : json(nullptr)}});
  // Pushed together with the record above, so both lists share an index: notification 1 in the
  // state is clicked with index 1. An empty callback is stored too, to keep them aligned.
  notification_clicks_.push_back(std::move(on_click));
  return {};
}

void HeadlessShell::inhibit_sleep(bool on) {
  std::lock_guard lock(state_mutex_);
  awake_ = on;
}

// --- what tests see and do ---

json HeadlessShell::state() {
  std::lock_guard lock(state_mutex_);
  json windows = json::object();
  for (const auto& [label, window] : windows_)
    windows[label] = {{"visible", window.visible}, {"focused", window.focused}, {"minimized", window.minimized}};
  json tray = nullptr;
  if (tray_) {
    tray = {{"tooltip", tray_->tooltip}, {"icon", tray_->icon}, {"items", json::array()}};
    for (const auto& item : tray_->items)
      tray["items"].push_back({{"id", item.id}, {"label", item.label}, {"checked", item.checked},
                               {"kind", item.kind == TrayItem::Kind::check     ? "check"
                                        : item.kind == TrayItem::Kind::separator ? "separator"
                                                                                 : "item"}});
  }
  json hotkeys = json::array();
  for (const auto& [accelerator, fn] : hotkeys_) hotkeys.push_back(accelerator);
  std::optional<int> exit_code;
  {
    // queue_mutex_ is taken while state_mutex_ is held, so no code may take them in the opposite
    // order.
    std::lock_guard queue_lock(queue_mutex_);
    exit_code = exit_code_;
  }
  return {{"windows", windows},   {"events", events_}, {"notifications", notifications_}, {"opened", opened_},
          {"drags", drags_},      {"tray", tray},      {"hotkeys", hotkeys}, {"awake", awake_},
          {"exitCode", exit_code ? json(*exit_code) : json(nullptr)}};
}

// Stands in for the user and the desktop: closing a window, pressing a hotkey, clicking the tray
// or a notification, a second start of the program. Runs on the main thread.
tl::expected<void, std::string> HeadlessShell::act(const json& action) {
  const auto kind = action.value("action", "");
  const auto label = action.value("label", "");
  // Chosen under the lock but called after it is released, because application callbacks may call
  // shell methods that take state_mutex_ again.
  std::function<void()> callback;
  {
    std::lock_guard lock(state_mutex_);
    if (kind == "close") {
      // Only checks that the window exists; the decision to close it comes after the lock is
      // released.
      if (!windows_.contains(label)) return tl::unexpected("no window " + label);
    } else if (kind == "blur") {
      auto it = windows_.find(label);
      if (it == windows_.end()) return tl::unexpected("no window " + label);
      it->second.focused = false;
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
        // The mark flips before on_menu runs, so a handler that asks tray_checked sees the new
        // value.
        if (item.id == id && item.kind == TrayItem::Kind::check) item.checked = !item.checked;
      }
      callback = [on_menu = tray_->on_menu, id] { on_menu(id); };
    } else if (kind == "notification-click") {
      // Without an index the first notification is clicked. With two notifications, index 2 is
      // refused.
      const auto index = action.value("index", std::size_t{0});
      if (index >= notification_clicks_.size()) return tl::unexpected(std::string("no such notification"));
      callback = notification_clicks_[index];
    } else if (kind == "second-instance") {
      callback = [this, args = action.value("args", std::vector<std::string>{})] {
        config_.on_second_instance(args, ".");
      };
    } else {
      return tl::unexpected("unknown action " + kind);
    }
  }
  if (kind == "close") {
    // The application may refuse, in which case the window stays and the action still succeeds.
    if (config_.allow_close(label)) {
      std::lock_guard lock(state_mutex_);
      windows_.erase(label);
    }
    return {};
  }
  // An action whose callback was left empty does nothing and still succeeds.
  if (callback) callback();
  return {};
}

}  // namespace headless
}  // namespace ferrow_core::platform
