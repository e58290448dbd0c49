// The page → native call path: command names and bodies as a page (or anyone holding the token)
// could send them, through invoke into the real command table, on a real database. Each input is
// up to eight calls, one a line: the command name, a space, the body. Every call must be answered
// exactly once, with JSON, a failure with a JSON string; a body with a NUL byte or nested past the
// bound always fails.
#include <chrono>
#include <future>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/app/app.hpp"
#include "core/backends/headless/headless_backend.hpp"
#include "core/base/runtime.hpp"
#include "core/bridge/command_table.hpp"
#include "core/bridge/invoke.hpp"
#include "core/browser/browser.hpp"
#include "core/data/db.hpp"
#include "core/desktop/awake.hpp"
#include "core/jobs/clock.hpp"
#include "core/net/http.hpp"
#include "product/lib.hpp"
#include "product/store.hpp"
#include "tests/fuzz/check.hpp"
#include "tests/fuzz/fuzz_env.hpp"
#include "tests/fuzz/json_oracle.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int max_calls = 8;
// Nothing listens there: a fetch fails at once, and no traffic leaves the machine.
constexpr const char* service_base = "https://127.0.0.1:9";

// The application as the headless program builds it, once per process and never torn down (as in
// the program): its main loop on a thread of its own, the product's jobs registered on a clock that
// does not move, so that they run only on request. The file dialogs answer with one file of the
// private folder, so an export is there for an import to read.
struct Fixture {
  fs::path home = fuzz::private_home();
  fs::path chosen_file = home / "backup.json";
  ferrow_core::platform::headless::HeadlessBackend backend{0, {"duskreel-fuzz"}};
  ferrow_core::Runtime runtime{2, 1};
  ferrow_core::App app{backend, runtime};
  std::shared_ptr<ferrow_core::Core> core = std::make_shared<ferrow_core::Core>();
  ferrow_core::CommandTable table = duskreel_lib::command_table();
  std::thread main_thread;
  // Where a browser is installed after all, its command would start it: that command is left out.
  bool browser_open_is_safe = false;

  Fixture() {
    backend.recorder().set_file_choice(chosen_file);
    auto spec = duskreel_lib::make_app_spec();
    auto db = ferrow_core::Db::open(home / "data" / "ferrow.sqlite", spec.schema_list, spec.schema_version);
    auto http = ferrow_core::Http::create(service_base, "0.2.3", &app, {.timeout = 5s});
    if (!db || !http) fuzz::fail("cannot build the application");
    core->info = spec.info;
    core->http = *http;
    core->db = *db;
    core->data_dir = home / "data";
    core->clock = std::make_shared<ferrow_core::ManualClock>(std::chrono::system_clock::now());
    app.manage(core);
    core->start_jobs(app, std::move(spec.jobs));
    for (const char* label : {"main", "upnext"}) backend.recorder().add_window(label);
    main_thread = std::thread([this] { event_loop().run([] {}); });
    const auto places = ferrow_core::browser::Places::from_environment();
    browser_open_is_safe = !ferrow_core::browser::find_browser(ferrow_core::browser::Kind::chrome, places) &&
                           !ferrow_core::browser::find_browser(ferrow_core::browser::Kind::edge, places);
  }

  ferrow_core::platform::headless::HeadlessEventLoop& event_loop() {
    return static_cast<ferrow_core::platform::headless::HeadlessEventLoop&>(backend.loop());
  }

  // What one input leaves behind is gone before the next: each input is one session's worth.
  void reset() {
    core->http->set_offline(false);
    core->take_pending_route();
    std::error_code error;
    fs::remove(chosen_file, error);
    fs::remove_all(home / "config", error);
    fs::create_directories(home / "config", error);
    auto guard = core->db->lock();
    for (const char* table : {"settings", "notif_log", "http_cache", "watchlist"}) {
      auto query = guard.query(std::string("DELETE FROM ") + table);
      if (!query || !query->run()) fuzz::fail("cannot empty the database");
    }
  }

  // One call as the bridge makes it: invoked on the main thread, answered there, now or later.
  void call(std::string_view name, std::string_view body) {
    auto answered = std::make_shared<std::promise<void>>();
    auto answer = answered->get_future();
    const bool refused = body.find('\0') != std::string_view::npos || fuzz::nesting_depth(body) > fuzz::json_depth_bound;
    auto reply = [answered, refused](bool ok, std::string text) {
      const auto value = nlohmann::json::parse(text, nullptr, false);
      fuzz::check(!value.is_discarded(), "an answer is JSON");
      fuzz::check(ok || value.is_string(), "a failure is a JSON string");
      fuzz::check(!ok || !refused, "a body with a NUL byte or nested too deep is refused");
      try {
        answered->set_value();
      } catch (const std::future_error&) {
        fuzz::fail("a call is answered once");
      }
    };
    const bool ran = event_loop().run_and_wait(
        [&] { ferrow_core::invoke(app, table, "main", std::string(name), std::string(body), reply); });
    fuzz::check(ran, "the main loop runs the call");
    fuzz::check(answer.wait_for(20s) == std::future_status::ready, "every call is answered");
  }
};

Fixture& fixture() {
  static Fixture* instance = new Fixture();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& app = fixture();
  app.reset();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (int i = 0; i < max_calls && !rest.empty(); ++i) {
    const auto end = std::min(rest.find('\n'), rest.size());
    const auto line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const auto space = std::min(line.find(' '), line.size());
    const auto name = line.substr(0, space);
    const auto body = line.substr(std::min(space + 1, line.size()));
    if (name == "browser_open" && !app.browser_open_is_safe) continue;
    app.call(name, body);
  }
  // Not left for the next input: the fuzzer may exit after this one, and a keep-awake thread still
  // running then ends the process (the program turns it off as it ends; so does each input).
  ferrow_core::keep_awake(app.backend.sleep_inhibitor(), false);
  return 0;
}
