/*
 * Serves the pages, their command calls, an event stream and the test controls over HTTP on
 * 127.0.0.1. The order is bind, start, stop: bind stores the config and policy that the handlers
 * read, installs the routes and takes the port, and start listens on a thread of its own. Handlers
 * run on pool threads, so commands and test actions are passed to the main loop and waited for.
 */
#include "core/platform/headless/http_server.hpp"

#include <chrono>
#include <future>
#include <random>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/app/context.hpp"
#include "core/bridge/assets.hpp"
#include "core/platform/headless/main_loop.hpp"
#include "core/platform/headless/recorder.hpp"

namespace ferrow_core::platform::headless {

using nlohmann::json;

namespace {

std::string random_token() {
  std::random_device device;
  std::string token;
  // One hex digit per draw: a draw of 26 gives 26 % 16 = 10, which is 'a'.
  for (int i = 0; i < 32; ++i) token += "0123456789abcdef"[device() % 16];
  return token;
}

}  // namespace

HttpServer::HttpServer(MainLoop& loop, Recorder& recorder)
    : loop_(loop), recorder_(recorder), token_(random_token()), server_(std::make_unique<httplib::Server>()) {}

HttpServer::~HttpServer() { stop(); }

tl::expected<void, std::string> HttpServer::bind(const BuildConfig& config, int port) {
  config_ = config;
  // The pages call commands on their own origin, which the policy's 'self' already allows.
  csp_ = content_security_policy(*config_.context, "", config_.service_base);
  install_routes();
  // Port 0 lets the system choose, and port_ then holds the chosen number; a fixed port either
  // binds as given or becomes -1, so one check covers both failures.
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) return tl::unexpected(std::string("cannot listen on 127.0.0.1"));
  return {};
}

void HttpServer::start() {
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only ends a server that is already running: wait for it, so an early exit cannot hang.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void HttpServer::stop() {
  // Closing the streams first lets workers waiting in /events return, so the join is not held up
  // by them. The joinable test allows a second stop, such as the destructor's, and a stop without
  // a start. Never call this from a handler: the join would wait for its own worker.
  streams_.close_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpServer::address() const { return fmt::format("http://127.0.0.1:{}/?t={}", port_, token_); }

void HttpServer::install_routes() {
  auto& server = *server_;
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  // An idle page connection must not hold up the end of the program for long.
  server.set_keep_alive_timeout(1);

  server.Post(R"(/ipc/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
    if (!authorised(request.get_header_value("X-Ferrow-Token"))) {
      response.status = 403;
      return;
    }
    const std::string command = request.matches[1];
    const std::string label = request.has_header("X-Ferrow-Label") ? request.get_header_value("X-Ferrow-Label") : "main";
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = answer->get_future();
    // The lambda borrows label, command and request, so it relies on run_and_wait holding this
    // worker until it has run. The promise is shared instead, because a reply may come after this
    // handler has given up with 503. A second reply would make set_value throw.
    bool posted = loop_.run_and_wait([&] {
      config_.on_invoke(label, command, request.body, [answer](bool ok, std::string text) {
        answer->set_value({ok, std::move(text)});
      });
    });
    // An async answer is posted back to the loop; once the loop has ended it never comes.
    while (posted && future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      // Tests whether an exit code exists, not its value, so ending with 0 also stops the wait.
      posted = !loop_.exit_code();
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
    auto subscriber = streams_.subscribe();
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [subscriber](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(subscriber->mutex);
          // A second without events sends an event-stream comment, which page scripts do not see.
          // Returning false ends the stream, and the last callback then unsubscribes.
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
        [this, subscriber](bool) { streams_.unsubscribe(subscriber); });
  });

  server.Get("/shell/state", [this](const httplib::Request& request, httplib::Response& response) {
    if (!authorised(request.get_param_value("t"))) {
      response.status = 403;
      return;
    }
    auto state = recorder_.state();
    const auto exit_code = loop_.exit_code();
    state["exitCode"] = exit_code ? json(*exit_code) : json(nullptr);
    // The replace handler writes U+FFFD for invalid UTF-8 in recorded text, where the default one
    // would throw.
    response.set_content(state.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });

  server.Get("/shell/commands", [this](const httplib::Request& request, httplib::Response& response) {
    if (!authorised(request.get_param_value("t"))) {
      response.status = 403;
      return;
    }
    response.set_content(config_.command_table, "application/json");
  });

  server.Post("/shell/act", [this](const httplib::Request& request, httplib::Response& response) {
    if (!authorised(request.get_header_value("X-Ferrow-Token"))) {
      response.status = 403;
      return;
    }
    const auto action = json::parse(request.body, nullptr, false);
    // Starts as the error for bad input: a failed parse gives a discarded value instead of
    // throwing, is_object is then false and the loop is not asked.
    tl::expected<void, std::string> result = tl::unexpected(std::string("the action must be a JSON object"));
    if (action.is_object() && !loop_.run_and_wait([&] { result = recorder_.act(action); }))
      result = tl::unexpected(std::string("the application has ended"));
    response.status = result ? 200 : 400;
    response.set_content(result ? "null" : json(result.error()).dump(), "application/json");
  });

  // Registered last because routes are tried in order and this pattern also matches /events and
  // /shell/state.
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

}  // namespace ferrow_core::platform::headless
