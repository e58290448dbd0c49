#include "core/backends/headless/http_server.hpp"

#include <chrono>
#include <future>
#include <random>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/backends/headless/headless_event_loop.hpp"
#include "core/backends/headless/recorder.hpp"
#include "core/base/context.hpp"
#include "core/base/json.hpp"
#include "core/bridge/assets.hpp"

namespace ferrow_core::platform::headless {

using nlohmann::json;

namespace {

constexpr int server_threads = 32;
// Command bodies are small JSON objects; a bigger body is refused with 413 before it is read.
constexpr std::size_t max_body_bytes = 4 * 1024 * 1024;

std::string random_token() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 32; ++i) token += "0123456789abcdef"[device() % 16];
  return token;
}

// An action whose members have the wrong types is refused, not thrown on the loop's thread.
tl::expected<void, std::string> act(Recorder& recorder, const json& action) {
  try {
    return recorder.act(action);
  } catch (const json::exception& e) {
    return tl::unexpected(fmt::format("the action has a value of the wrong type: {}", e.what()));
  }
}

}  // namespace

HttpServer::HttpServer(HeadlessEventLoop& loop, Recorder& recorder)
    : loop_(loop), recorder_(recorder), token_(random_token()), server_(std::make_unique<httplib::Server>()) {}

HttpServer::~HttpServer() { stop(); }

tl::expected<void, std::string> HttpServer::bind(const BuildConfig& config, int port) {
  config_ = config;
  // The pages call commands on their own origin, which the policy's 'self' already allows.
  csp_ = content_security_policy(*config_.context, "", config_.service_base);
  install_routes();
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
  streams_.close_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpServer::address() const { return fmt::format("http://127.0.0.1:{}/?t={}", port_, token_); }

// Calls carry the run's token in a header, addresses a browser opens carry it in the query.
bool HttpServer::allowed(const httplib::Request& request, httplib::Response& response) const {
  const auto token = request.method == "POST" ? request.get_header_value("X-Ferrow-Token") : request.get_param_value("t");
  if (token == token_) return true;
  response.status = 403;
  return false;
}

void HttpServer::install_routes() {
  auto& server = *server_;
  // Event streams are bounded well below the pool's size, so that command calls always find a
  // thread; a connection that sends its request slowly is dropped after a short wait.
  server.new_task_queue = [] { return new httplib::ThreadPool(server_threads); };
  server.set_read_timeout(std::chrono::seconds(2));
  // A bigger body, with or without the token, is refused and passed over without being kept.
  server.set_payload_max_length(max_body_bytes);
  // An idle page connection must not hold up the end of the program for long.
  server.set_keep_alive_timeout(1);
  // Answers are small and go out at once, not after the peer's delayed acknowledgement.
  server.set_tcp_nodelay(true);

  server.Post(R"(/ipc/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
    if (!allowed(request, response)) return;
    const std::string command = request.matches[1];
    const std::string label = request.has_header("X-Ferrow-Label") ? request.get_header_value("X-Ferrow-Label") : "main";
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = answer->get_future();
    bool posted = loop_.run_and_wait([&] {
      config_.on_invoke(label, command, request.body, [answer](bool ok, std::string text) {
        answer->set_value({ok, std::move(text)});
      });
    });
    // An async answer is posted back to the loop; once the loop has ended it never comes.
    while (posted && future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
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
    if (!allowed(request, response)) return;
    auto subscriber = streams_.subscribe();
    if (!subscriber) {
      response.status = 503;
      response.set_header("Retry-After", "2");
      return;
    }
    response.set_header("Cache-Control", "no-store");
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
        [this, subscriber](bool) { streams_.unsubscribe(subscriber); });
  });

  server.Get("/shell/state", [this](const httplib::Request& request, httplib::Response& response) {
    if (!allowed(request, response)) return;
    auto state = recorder_.state();
    const auto exit_code = loop_.exit_code();
    state["exitCode"] = exit_code ? json(*exit_code) : json(nullptr);
    response.set_content(state.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });

  server.Get("/shell/commands", [this](const httplib::Request& request, httplib::Response& response) {
    if (!allowed(request, response)) return;
    response.set_content(config_.command_table, "application/json");
  });

  server.Post("/shell/act", [this](const httplib::Request& request, httplib::Response& response) {
    if (!allowed(request, response)) return;
    const auto action = parse_json(request.body);
    tl::expected<void, std::string> result = tl::unexpected(std::string("the action must be a JSON object"));
    if (action && action->is_object() && !loop_.run_and_wait([&] { result = act(recorder_, *action); }))
      result = tl::unexpected(std::string("the application has ended"));
    response.status = result ? 200 : 400;
    response.set_content(result ? "null" : json(result.error()).dump(), "application/json");
  });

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
