#include "core/start/run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app/app.hpp"
#include "core/start/database_start.hpp"
#include "core/start/local_service.hpp"
#include "core/base/runtime.hpp"
#include "core/base/text.hpp"
#include "core/start/runtime_check.hpp"
#include "core/base/log.hpp"
#include "core/bridge/invoke.hpp"
#include "core/data/db.hpp"
#include "core/desktop/awake.hpp"
#include "core/desktop/tray.hpp"
#include "core/desktop/windows.hpp"
#include "core/jobs/clock.hpp"
#include "core/net/http.hpp"
#include "core/platform/backend.hpp"
#include "core/platform/event_loop.hpp"
#include "core/platform/hotkeys.hpp"
#include "core/os/os.hpp"
#include "core/platform/single_instance.hpp"
#include "core/platform/window_host.hpp"

namespace ferrow_core {
namespace {

constexpr std::size_t worker_threads = 4;
constexpr std::size_t blocking_threads = 2;

using LinkHook = std::function<void(App&, const std::string&)>;

// The deep-link service: links announced by a later start, handed to the subscribers.
struct DeepLinks {
  std::vector<std::string> schemes;
  std::vector<std::function<void(const std::string&)>> subscribers;

  // Exactly one argument after the program path, a URL of one of our schemes; answers the link
  // it announced.
  std::optional<std::string> take_second_start(const std::vector<std::string>& args) const {
    if (args.size() != 2) return std::nullopt;
    const auto& link = args[1];
    const auto colon = link.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    const auto scheme = link.substr(0, colon);
    if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) return std::nullopt;
    for (const auto& subscriber : subscribers) subscriber(link);
    return link;
  }
};

// Every argument that holds "://", in order, except one the deep-link service has already handed
// over: a link reaches the page once, not once from each path.
void call_hook_for_links(App& app, const LinkHook& hook, const std::vector<std::string>& args,
                         const std::optional<std::string>& announced = std::nullopt) {
  if (!hook) return;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].find("://") != std::string::npos && args[i] != announced) hook(app, args[i]);
  }
}

void second_instance(App& app, DeepLinks& links, const LinkHook& hook, const std::vector<std::string>& args) {
  const auto announced = links.take_second_start(args);
  log::get("ferrow_core")->info("second instance: {}", without_secrets(fmt::format("{}", args)));
  show_main(app);
  call_hook_for_links(app, hook, args, announced);
}

// Page calls that arrive before set-up has finished wait for it: a page loads behind a question
// asked at start (the database's), and would otherwise find no core and show its errors. On the
// main thread only, as every call arrives there.
class EarlyCalls {
 public:
  void take(std::function<void()> call) {
    if (open_) call();
    else waiting_.push_back(std::move(call));
  }
  void open() {
    open_ = true;
    for (auto& call : std::exchange(waiting_, {})) call();
  }

 private:
  bool open_ = false;
  std::vector<std::function<void()>> waiting_;
};

tl::expected<std::filesystem::path, std::string> resolve_data_dir(const std::string& identifier) {
  auto base = platform::roaming_data_dir();
  if (!base) return tl::unexpected(base.error());
  auto dir = *base / identifier;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return tl::unexpected(fmt::format("cannot create the data folder {}: {}", dir.string(), error.message()));
  return dir;
}

// FERROW_CLOCK_START moves the program's clock (jobs, notification days, the feed) to a given
// moment, for tests of the real program across days.
std::optional<Clock::time_point> clock_start() {
  const char* value = std::getenv("FERROW_CLOCK_START");
  if (!value || !*value) return std::nullopt;
  const auto start = parse_utc_instant(value);
  if (start) log::get("ferrow_core")->info("the clock starts at {} (FERROW_CLOCK_START)", value);
  else log::get("ferrow_core")->warn("FERROW_CLOCK_START is not a moment like 2026-03-07T19:29:50Z; ignored");
  return start;
}

bool has_argument(const std::vector<std::string>& args, std::string_view wanted) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == wanted) return true;
  }
  return false;
}

// Runs once on the main thread when the windows exist.
tl::expected<void, std::string> setup(App& app, AppSpec& spec, const Context& context, DeepLinks& links,
                                      EarlyCalls& early_calls, std::shared_ptr<LocalService> local_service) {
  auto& platform = app.platform();
  auto logger = log::get("ferrow_core");
  ProductInfo info = spec.info;
  info.version = context.version;

  FERROW_TRY(data_dir, resolve_data_dir(context.identifier));
  logger->info("{} data dir: {}", info.brand, data_dir.string());

  FERROW_TRY(db, open_database_at_start(platform.message_box(), info.brand, data_dir / "ferrow.sqlite",
                                        spec.schema_list, spec.schema_version));
  HttpOptions http_options;
  http_options.extra_ca_pem = spec.service.ca_pem;
  FERROW_TRY(http, Http::create(info.base, info.version, &app, http_options));
  auto core = std::make_shared<Core>();
  core->info = info;
  core->http = std::move(http);
  core->data_dir = data_dir;
  core->db = std::move(db);
  core->clock = real_clock(app.runtime(), clock_start());
  core->local_service = std::move(local_service);
  app.manage(core);

  if (auto tray = create_tray(app, *core, context); !tray) return tl::unexpected(tray.error());

  for (const auto& label : spec.hide_on_blur) {
    if (app.windows().has_window(label))
      app.windows().on_focus_lost(label, [&app, label] { hide_window(app, label); });
  }

  for (const auto& hotkey : spec.hotkeys) {
    auto registered = platform.hotkeys().add(hotkey.accelerator, [&app, action = hotkey.action] { action(app); });
    if (registered) logger->info("hotkey registered: {}", hotkey.accelerator);
    else logger->warn("hotkey {} failed: {}", hotkey.accelerator, registered.error());
  }

  const auto args = app.loop().args();
  if (spec.on_deep_link) {
    call_hook_for_links(app, spec.on_deep_link, args);
    links.subscribers.push_back([&app, hook = spec.on_deep_link](const std::string& link) { hook(app, link); });
  }

  core->start_jobs(app, std::exchange(spec.jobs, {}));

  if (auto ready = std::exchange(spec.on_ready, nullptr)) ready(app);

  if (!has_argument(args, "--minimized")) show_main(app);
  early_calls.open();
  app.emit(event_names::core_ready);
  return {};
}

}  // namespace

int run(AppSpec spec, Context context, CommandTable commands, int argc, char** argv) {
  log::init();
  auto logger = log::get("ferrow_core");
  auto backend = platform::make_backend(argc, argv);
  Runtime runtime(worker_threads, blocking_threads);
  App app(*backend, runtime);
  DeepLinks links{context.deep_link_schemes, {}};
  EarlyCalls early_calls;

  backend->single_instance().on_second_start(
      [&app, &links, hook = spec.on_deep_link](std::vector<std::string> args, std::string) {
        second_instance(app, links, hook, args);
      });

  // Before anything reads the address: a service started here may announce another one.
  auto local_service = LocalService::ensure(spec.service, spec.local_service_program);
  spec.info.base = spec.service.base;

  platform::BuildConfig config;
  config.context = &context;
  config.service_base = spec.info.base;
  config.service_ca_file = spec.service.ca_file;
  logger->info("the catalogue service is {} (from {})", spec.service.base, spec.service.found_in);
  if (!spec.service.problem.empty()) logger->warn("service configuration: {}", spec.service.problem);
  config.on_invoke = [&app, &commands, &early_calls](const std::string& label, const std::string& command,
                                                     const std::string& body, platform::Reply reply) {
    early_calls.take([&app, &commands, label, command, body, reply = std::move(reply)] {
      invoke(app, commands, label, command, body, reply);
    });
  };
  // Closing the main window only hides it; the application lives on in the tray.
  config.allow_close = [&app](const std::string& label) {
    if (label != "main") return true;
    app.windows().hide(label);
    return false;
  };
  config.command_table = commands.describe().dump();

  if (auto built = backend->build(std::move(config)); !built) {
    logger->error("startup failed: {}", built.error());
    startup_failure_message(backend->message_box(), spec.info.brand, built.error());
    return 1;
  }

  const int code = app.loop().run([&] {
    if (auto done = setup(app, spec, context, links, early_calls, local_service); !done) {
      logger->error("startup failed: {}", done.error());
      std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
      std::fflush(stderr);
      app.exit(1);
    }
  });
  // The loop has ended: the job loops and the notifications on their way end first, then the
  // runtime's tasks, which may still use the application handle.
  if (auto core = app.core()) core->stop();
  runtime.stop();
  keep_awake(backend->sleep_inhibitor(), false);
  return code;
}

}  // namespace ferrow_core
