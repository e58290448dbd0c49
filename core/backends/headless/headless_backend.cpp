#include "core/backends/headless/headless_backend.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "core/base/context.hpp"

namespace ferrow_core::platform {

// The backend's entry point: "--port N" or "--port=N" chooses the port (any free one otherwise).
std::unique_ptr<Backend> make_backend(int argc, char** argv) {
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
  auto backend = std::make_unique<headless::HeadlessBackend>(port, std::move(args));
  // SIGTERM and SIGINT end the program politely (exit code 0). They are blocked here, before any
  // other thread exists, so that every later thread inherits the mask and only the watcher sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([&loop = backend->loop(), signals] {
    int received = 0;
    sigwait(&signals, &received);
    loop.exit(0);
  }).detach();
  return backend;
}

namespace headless {

bool StderrMessageBox::ask(const Question& question) {
  std::fprintf(stderr, "%s\n", (question.unasked.empty() ? question.text : question.unasked).c_str());
  return false;
}

HeadlessBackend::HeadlessBackend(int port, std::vector<std::string> args)
    : port_(port), loop_(std::move(args)), server_(loop_, recorder_) {}

HeadlessBackend::~HeadlessBackend() = default;

tl::expected<void, std::string> HeadlessBackend::build(BuildConfig config) {
  recorder_.allow_close = config.allow_close;
  recorder_.on_emit = [this](const std::string& event, const std::string& payload) {
    server_.streams().publish(event, payload);
  };
  const Context& context = *config.context;
  if (auto bound = server_.bind(config, port_); !bound) return bound;
  loop_.on_start = [this, &context] {
    for (const auto& window : context.windows) recorder_.add_window(window.label);
    server_.start();
  };
  loop_.on_ready = [this] { std::cout << "ready " << server_.address() << std::endl; };
  loop_.on_end = [this] { server_.stop(); };
  return {};
}

}  // namespace headless
}  // namespace ferrow_core::platform
