#pragma once
// The desktop program's GtkApplication and its main loop. It is also the single instance: the
// application's one "command-line" signal both starts the loop and brings a later start's arguments.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <tl/expected.hpp>

#include "core/backends/gtk/gobject_ptr.hpp"
#include "core/platform/event_loop.hpp"
#include "core/platform/single_instance.hpp"

namespace ferrow_core::platform::gtk {

class GtkEventLoop final : public EventLoop, public SingleInstance {
 public:
  explicit GtkEventLoop(std::vector<std::string> args);
  ~GtkEventLoop() override;
  GtkEventLoop(const GtkEventLoop&) = delete;
  GtkEventLoop& operator=(const GtkEventLoop&) = delete;

  // Opens the display; GTK takes its own options (--display, ...) out of the arguments.
  tl::expected<void, std::string> open_display();
  // Registers the application on the session bus under its identifier. In a later start the
  // arguments go to the first instance and this process ends here with its answer.
  tl::expected<void, std::string> register_instance(const std::string& identifier);
  // SIGTERM and SIGINT end the loop politely, with code 0.
  void end_on_termination_signals();

  GtkApplication* handle() const { return app_.get(); }
  GApplication* application() const { return G_APPLICATION(app_.get()); }

  // Main thread: when the loop runs, before ready (the windows); and just before it ends.
  std::function<void()> on_start;
  std::function<void()> on_quit;

  int run(std::function<void()> ready) override;
  void exit(int code) override;
  void post(std::function<void()> fn) override;
  bool on_main_thread() const override;
  std::vector<std::string> args() const override { return args_; }

  void on_second_start(Handler handler) override { second_start_ = std::move(handler); }

 private:
  [[noreturn]] void hand_over_to_first_instance();
  void start();
  static int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data);

  std::vector<std::string> args_;
  std::thread::id main_thread_;
  GObjectPtr<GtkApplication> app_;
  Handler second_start_;
  std::function<void()> ready_;
  bool started_ = false;
  std::atomic<bool> exiting_ = false;
  std::atomic<int> exit_code_ = 0;
};

}  // namespace ferrow_core::platform::gtk
