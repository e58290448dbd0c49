#pragma once
// A loopback fake of an upstream (TMDB, SearXNG, a chat-completions server) for the service's tests:
// a cpp-httplib server on 127.0.0.1 at a free port, answering in a thread of its own, stopped when
// the fake leaves scope. It counts the requests that arrive, per path (query left out), before
// any handler runs, so a test can wait for a request that is still being answered.
//
//   FakeUpstream fake;
//   fake.get("/3/movie/1", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content(R"({"id": 1})", "application/json");
//   });
//   auto upstream = make_upstream({.name = "TMDB", .base = fake.base()});
//   …
//   EXPECT_EQ(fake.count("/3/movie/1"), 1);
//
// Declare what handlers share with the test before the fake, so that it outlives their threads.
//
// Over HTTPS: FakeUpstream fake(FakeUpstream::Tls{cert_file, key_file}) (e.g. the server.pem and
// server.key that tools/standin/make-certs writes; trust its ca.pem).
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <httplib.h>

namespace duskreel_test {

class FakeUpstream {
 public:
  struct Tls {
    std::string cert_file;
    std::string key_file;
  };

  FakeUpstream() : server_(std::make_unique<httplib::Server>()), https_(false) { start(); }
  explicit FakeUpstream(const Tls& tls)
      : server_(std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str())), https_(true) {
    if (!server_->is_valid()) throw std::runtime_error("the fake's certificate or key cannot be read");
    start();
  }
  ~FakeUpstream() { stop(); }
  FakeUpstream(const FakeUpstream&) = delete;
  FakeUpstream& operator=(const FakeUpstream&) = delete;

  // Routes, added before or after the start. Through these, whatever the test set up before adding
  // a route is seen by its handler (a mutex orders them; ThreadSanitizer does not see the socket).
  void get(const std::string& pattern, httplib::Server::Handler handler) {
    std::lock_guard lock(mutex_);
    server_->Get(pattern, recorded(std::move(handler)));
  }
  void post(const std::string& pattern, httplib::Server::Handler handler) {
    std::lock_guard lock(mutex_);
    server_->Post(pattern, recorded(std::move(handler)));
  }
  // The server itself, for what get and post do not cover.
  httplib::Server& server() { return *server_; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https://): the base of an upstream's options.
  std::string base() const { return (https_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_); }

  // Requests that arrived at this path (no query), whatever their method and answer.
  int count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(path);
    return found == counts_.end() ? 0 : found->second;
  }
  // Requests that arrived at all.
  int total() const {
    std::lock_guard lock(mutex_);
    int sum = 0;
    for (const auto& [path, n] : counts_) sum += n;
    return sum;
  }
  // The requests that reached a route added by get or post, in order (headers, body and all), for
  // checks on what was sent.
  std::vector<httplib::Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits until `n` requests have arrived at `path`; false when `timeout` passes first.
  bool wait_for(const std::string& path, int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] {
      const auto found = counts_.find(path);
      return found != counts_.end() && found->second >= n;
    });
  }

  // Stops answering (the destructor does it too); answers under way finish first.
  void stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
    // The last answer's logger call released the mutex after its handler: taking it here orders the
    // handlers before what the test does next (the pool's own join is invisible to ThreadSanitizer).
    std::lock_guard lock(mutex_);
  }

 private:
  void start() {
    server_->set_keep_alive_timeout(1);  // idle connections do not hold up the stop
    server_->set_socket_options([](socket_t sock) {
      httplib::default_socket_options(sock);
      int yes = 1;  // answers leave at once, not 40 ms later behind a delayed acknowledgement
      setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    });
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      {
        std::lock_guard lock(mutex_);
        ++counts_[req.path];
      }
      arrived_.notify_all();
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Called once an answer is written: the mutex it takes orders the handler before stop's return.
    server_->set_logger([this](const httplib::Request&, const httplib::Response&) { std::lock_guard lock(mutex_); });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake upstream cannot listen on 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket already listens; wait for the loop, so that a stop cannot come before it.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  httplib::Server::Handler recorded(httplib::Server::Handler handler) {
    return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
      }
      handler(req, res);
    };
  }

  std::unique_ptr<httplib::Server> server_;
  bool https_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::map<std::string, int> counts_;
  std::vector<httplib::Request> requests_;
};

}  // namespace duskreel_test
