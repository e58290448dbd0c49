/*
 * Runs the GtkApplication through its life: open the display, register on the session bus, then
 * run. GLib delivers the process's own start and any later start through on_command_line, which
 * tells them apart by the remote flag. The first local call queues start, which runs on_start and
 * then the ready function given to run; a remote call goes to the second-start handler. exit may
 * be called from another thread, because it records the code in atomics and queues the actual quit
 * on the main loop.
 */
#include "core/backends/gtk/gtk_event_loop.hpp"

#include <cstdio>
#include <cstdlib>
#include <csignal>

#include <fmt/format.h>
#include <glib-unix.h>

#include "core/backends/gtk/gtk_display.hpp"
#include "core/backends/gtk/gtk_main.hpp"

namespace ferrow_core::platform::gtk {
namespace {

// The pointers lead into the strings of args, so args must stay alive and unchanged while the
// result is in use. The closing null is the usual argv terminator and is not part of argc: two
// arguments give three entries.
std::vector<char*> c_args(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& arg : args) out.push_back(arg.data());
  out.push_back(nullptr);
  return out;
}

std::string display_error() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as unset. When both are set the message names the X11
  // display.
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
  return fmt::format("cannot open the display {}", x11 && *x11 ? x11 : wayland);
}

}  // namespace

GtkEventLoop::GtkEventLoop(std::vector<std::string> args)
    : args_(std::move(args)), main_thread_(std::this_thread::get_id()) {}

GtkEventLoop::~GtkEventLoop() {
  // The windows keep the application alive past this object: it must not call back into it.
  if (app_) g_signal_handlers_disconnect_by_data(app_.get(), this);
}

tl::expected<void, std::string> GtkEventLoop::open_display() {
  int argc = static_cast<int>(args_.size());
  auto argv_storage = c_args(args_);
  char** argv = argv_storage.data();
  if (!open_session_display(&argc, &argv)) return tl::unexpected(display_error());
  args_.assign(argv, argv + argc);
  return {};
}

tl::expected<void, std::string> GtkEventLoop::register_instance(const std::string& identifier) {
  app_ = adopt(gtk_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect(app_.get(), "command-line", G_CALLBACK(on_command_line), this);
  g_autoptr(GError) error = nullptr;
  // Registering before run settles early whether this process is the first instance, so a later
  // start gets no further than the next check.
  if (!g_application_register(application(), nullptr, &error))
    return tl::unexpected(fmt::format("cannot register the application on the session bus: {}", error->message));
  if (g_application_get_is_remote(application())) hand_over_to_first_instance();
  return {};
}

void GtkEventLoop::end_on_termination_signals() {
  for (int signal : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          // GLib calls this from the main loop and not inside the signal handler, so ordinary code
          // may run here. Keeping the source means that a repeated signal arrives here again,
          // where exit ignores it.
          static_cast<GtkEventLoop*>(data)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
}

// A later start: the first instance gets this one's arguments and working folder, and this
// process ends with the first instance's answer.
void GtkEventLoop::hand_over_to_first_instance() {
  auto argv = c_args(args_);
  const int status = g_application_run(application(), static_cast<int>(args_.size()), argv.data());
  // _Exit skips destructors, atexit handlers and stdio's own flush, so buffered output has to be
  // written out first.
  std::fflush(nullptr);
  std::_Exit(status);
}

int GtkEventLoop::run(std::function<void()> ready) {
  ready_ = std::move(ready);
  auto argv = c_args(args_);
  const int status = g_application_run(application(), static_cast<int>(args_.size()), argv.data());
  // g_application_quit carries no exit code, so the one given to exit is kept in exit_code_; if
  // exit was not called, GLib's status stands.
  return exiting_ ? exit_code_.load() : status;
}

int GtkEventLoop::on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data) {
  auto* self = static_cast<GtkEventLoop*>(data);
  if (!g_application_command_line_get_is_remote(command_line)) {
    // Our own start: the loop runs from here on; the windows come first, then the core's set-up.
    if (!self->started_) {
      self->started_ = true;
      // GApplication ends its loop when nothing holds it and no window is left; this hold keeps it
      // running until g_application_quit.
      g_application_hold(app);
      // Queued so that this signal handler returns before any window is made.
      post_to_main([self] { self->start(); });
    }
    return 0;
  }
  int argc = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  if (self->second_start_) self->second_start_(std::move(args), cwd ? cwd : "");
  return 0;
}

void GtkEventLoop::start() {
  if (on_start) on_start();
  if (ready_) ready_();
}

void GtkEventLoop::exit(int code) {
  // The first call wins: exit(3) followed by exit(0) ends with 3, and on_quit runs once.
  if (exiting_.exchange(true)) return;
  exit_code_ = code;
  post_to_main([this] {
    if (on_quit) on_quit();
    g_application_quit(application());
  });
}

void GtkEventLoop::post(std::function<void()> fn) { post_to_main(std::move(fn)); }

bool GtkEventLoop::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

}  // namespace ferrow_core::platform::gtk
