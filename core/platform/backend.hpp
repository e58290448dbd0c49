#pragma once
// One platform backend: the facilities the core needs, each behind its own small interface.
// The executable links exactly one backend, which provides make_backend().
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

namespace ferrow_core {
struct Context;
}

namespace ferrow_core::platform {

class EventLoop;
class FileChooser;
class Hotkeys;
class MessageBox;
class Notifier;
class Opener;
class SingleInstance;
class SleepInhibitor;
class Tray;
class WindowHost;

// Finishes one page → native call: ok with a JSON answer, or a failure whose body is a JSON string.
using Reply = std::function<void(bool ok, std::string json)>;

struct BuildConfig {
  const Context* context = nullptr;
  std::string service_base;  // its origin is allowed by the pages' content-security policy
  std::filesystem::path service_ca_file;  // the authority the pages trust for the service; empty: none
  // A page called a command. Runs on the main thread; reply may be called later, from any thread.
  std::function<void(const std::string& label, const std::string& command, const std::string& body, Reply reply)>
      on_invoke;
  // Asked before a window closes on a user's request; false keeps it open.
  std::function<bool(const std::string& label)> allow_close;
  // The command table's names and arguments as JSON, for a backend that publishes them.
  std::string command_table;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Prepares the application without creating a window. A later start of the program hands its
  // arguments to the first here and ends the process.
  virtual tl::expected<void, std::string> build(BuildConfig config) = 0;

  virtual EventLoop& loop() = 0;
  virtual WindowHost& windows() = 0;
  virtual SingleInstance& single_instance() = 0;
  virtual Tray& tray() = 0;
  virtual Notifier& notifier() = 0;
  virtual Hotkeys& hotkeys() = 0;
  virtual Opener& opener() = 0;
  virtual SleepInhibitor& sleep_inhibitor() = 0;
  virtual MessageBox& message_box() = 0;
  virtual FileChooser& file_chooser() = 0;
};

// Provided by the linked backend. Takes the backend's own options out of the arguments.
std::unique_ptr<Backend> make_backend(int argc, char** argv);

}  // namespace ferrow_core::platform
