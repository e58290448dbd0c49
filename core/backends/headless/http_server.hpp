#pragma once
// The headless backend's loopback HTTP server: the pages, the command bridge, the pages' event
// streams, and the test hooks (recorded state, acting for the user), all behind the run's token.
#include <memory>
#include <string>
#include <thread>

#include <tl/expected.hpp>

#include "core/backends/headless/event_stream.hpp"
#include "core/platform/backend.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace ferrow_core::platform::headless {

class HeadlessEventLoop;
class Recorder;

class HttpServer {
 public:
  HttpServer(HeadlessEventLoop& loop, Recorder& recorder);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Installs the routes and binds 127.0.0.1 on the port (0: any free port).
  tl::expected<void, std::string> bind(const BuildConfig& config, int port);
  // Serves on a thread of its own; returns once the server accepts connections.
  void start();
  // Ends every event stream, stops serving and joins the thread.
  void stop();

  EventStreams& streams() { return streams_; }
  int port() const { return port_; }
  // The address a browser opens: the main page with the token.
  std::string address() const;

 private:
  void install_routes();
  // Whether the request carries the run's token; else the answer is 403.
  bool allowed(const httplib::Request& request, httplib::Response& response) const;

  HeadlessEventLoop& loop_;
  Recorder& recorder_;
  BuildConfig config_;
  std::string csp_;
  std::string token_;
  int port_ = 0;
  EventStreams streams_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

}  // namespace ferrow_core::platform::headless
