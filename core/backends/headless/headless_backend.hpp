#pragma once
// A backend with no windows: it records what the windows and services would do and serves the
// pages and the command bridge over loopback HTTP, for tests and page work.
#include <memory>
#include <string>
#include <vector>

#include "core/backends/headless/headless_event_loop.hpp"
#include "core/backends/headless/http_server.hpp"
#include "core/backends/headless/recorder.hpp"
#include "core/platform/backend.hpp"
#include "core/platform/message_box.hpp"

namespace ferrow_core::platform::headless {

// Nobody to ask: the message goes to standard error.
class StderrMessageBox final : public MessageBox {
 public:
  bool web_runtime_installed() override { return true; }
  bool ask(const Question& question) override;
};

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend(int port, std::vector<std::string> args);
  ~HeadlessBackend() override;

  tl::expected<void, std::string> build(BuildConfig config) override;

  EventLoop& loop() override { return loop_; }
  WindowHost& windows() override { return recorder_; }
  SingleInstance& single_instance() override { return recorder_; }
  Tray& tray() override { return recorder_; }
  Notifier& notifier() override { return recorder_; }
  Hotkeys& hotkeys() override { return recorder_; }
  Opener& opener() override { return recorder_; }
  SleepInhibitor& sleep_inhibitor() override { return recorder_; }
  MessageBox& message_box() override { return message_box_; }
  FileChooser& file_chooser() override { return recorder_; }

  Recorder& recorder() { return recorder_; }

 private:
  int port_;
  HeadlessEventLoop loop_;
  Recorder recorder_;
  StderrMessageBox message_box_;
  HttpServer server_;
};

}  // namespace ferrow_core::platform::headless
