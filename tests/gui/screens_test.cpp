// Every screen of the real desktop program, drawn by WebKitGTK against the stand-in service: each
// route is handed over by a second start, as a link from the system would be, and kept as a
// picture under the build folder's screenshots/ (screen-<name>.png). A page error fails the test.
#include <chrono>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/gui/gui_support.hpp"
#include "tests/standin/standin_process.hpp"
#include "tests/support/support.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* main_title = "Duskreel";
constexpr const char* widget_title = "Duskreel .+ Up next";

struct Route {
  std::string name;   // screenshot name
  std::string route;  // the page route the link leads to
};

const std::vector<Route> routes = {
    {"home", "/"},
    {"tonight", "/tonight"},
    {"trending", "/trending"},
    {"find", "/find?q=dune"},
    {"title-tv", "/title?type=tv&id=203"},
    {"title-movie-bare", "/title?type=movie&id=124"},
    {"watchlist", "/watchlist"},
    {"web", "/web?q=lantern"},
    {"settings", "/settings"},
    {"extension", "/extension"},
    {"webapp", "/webapp"},
};

// The lines a page reported as errors in a stretch of the log: "[<time> error <target>] [js] …".
std::vector<std::string> page_errors(const std::string& log) {
  std::vector<std::string> found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto message = line.find("] [js] ");
    if (message != std::string::npos && line.substr(0, message).find(" error ") != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// One picture of a window: the signature of its pixels, so that two captures compare by what
// they show and not by the file's time stamps.
std::optional<std::string> capture(unsigned long window, const fs::path& file) {
  test_support::run_program("/usr/bin/import", {"-window", std::to_string(window), file.string()}, {}, 10s);
  const auto info = test_support::run_program("/usr/bin/identify", {"-format", "%# %k", file.string()}, {}, 10s);
  std::istringstream fields(info.out);
  std::string signature;
  int colours = 0;
  if (!(fields >> signature >> colours) || colours <= 1) return std::nullopt;  // not painted yet
  return signature;
}

// Waits until the window shows something other than `before` and has kept showing it for a
// second (data loaded, images in, nothing moving), and keeps that picture as screen-<name>.png.
// Answers the picture's signature; none when it never settles.
std::optional<std::string> settled_screenshot(unsigned long window, const std::string& name,
                                              const std::string& before = "") {
  const auto folder = fs::path(FERROW_BIN_DIR).parent_path() / "screenshots";
  fs::create_directories(folder);
  const auto file = folder / ("screen-" + name + ".png");
  std::string current;
  auto since = std::chrono::steady_clock::now();
  const bool settled = gui::eventually(
      [&] {
        const auto seen = capture(window, file);
        const auto now = std::chrono::steady_clock::now();
        if (!seen || *seen == before) {
          current.clear();
          return false;
        }
        if (*seen != current) {
          current = *seen;
          since = now;
        }
        return now - since >= 1s;
      },
      30s);
  if (!settled) return std::nullopt;
  return current;
}

class Screens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = std::make_unique<standin_test::StandinProcess>(); }
  static void TearDownTestSuite() { service_.reset(); }

  void SetUp() override { ASSERT_GT(service_->port(), 0) << "the stand-in service did not start"; }

  std::map<std::string, std::string> env() const {
    return {{"XDG_DATA_HOME", (home_.path() / "data").string()},
            {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
            {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
            {"FERROW_LOG", "info,ferrow_core::shell=debug"},
            {"FERROW_LOG_STYLE", "never"},
            {"FERROW_SERVICE_BASE", service_->base()},
            {"FERROW_CA_FILE", service_->ca_file()}};
  }

  // What a user who has finished the first-run introduction and follows one series has stored,
  // written by the program itself (the headless one, on the same folders) before the desktop starts.
  void prepare_returning_user() {
    test_support::HeadlessApp app({.args = {}, .env = env(), .home = home_.path()});
    ASSERT_TRUE(app.ready()) << app.err();
    const auto details = app.invoke("title_details", {{"kind", "tv"}, {"id", 203}});
    ASSERT_EQ(details.status, 200) << details.body.dump();
    const auto& d = details.body;
    const json item = {{"tmdbId", d["id"]}, {"type", d["type"]},   {"title", d["title"]}, {"poster", d["poster"]},
                       {"year", d["year"]},  {"rating", d["rating"]}, {"addedAt", 0}};
    const auto followed = app.invoke("watchlist_add", {{"item", item}});
    ASSERT_EQ(followed.status, 200) << followed.body.dump();
    const auto onboarded = app.invoke("settings_set", {{"key", "onboarded"}, {"value", "1"}});
    ASSERT_EQ(onboarded.status, 200) << onboarded.body.dump();
    const auto ended = app.stop();
    ASSERT_EQ(ended.exit_code, 0) << ended.err;
  }

  std::unique_ptr<gui::Program> start() {
    const auto io = home_.path() / ("run" + std::to_string(++runs_));
    fs::create_directories(io);
    auto program = std::make_unique<gui::Program>(test_support::bin("duskreel"), std::vector<std::string>{}, env(), io);
    EXPECT_TRUE(program->running());
    return program;
  }

  static std::optional<unsigned long> wait_for_window(gui::Program& app, const std::string& title) {
    std::optional<unsigned long> found;
    gui::eventually([&] {
      const auto windows = gui::visible_windows(app.pid(), title);
      if (!windows.empty()) found = windows.front();
      return found.has_value();
    });
    return found;
  }

  // The main page has loaded and the pointer rests where it hovers over nothing.
  static std::optional<unsigned long> main_window_ready(gui::Program& app) {
    if (!app.wait_for_err("[js] frontend booted /index.html")) return std::nullopt;
    test_support::run_program("/usr/bin/xdotool", {"mousemove", "0", "0"}, {});
    return wait_for_window(app, main_title);
  }

  // Hands the link to the running program as the system would, and waits until the main page is there.
  void open_link(gui::Program& app, const std::string& route) {
    const auto log_before = app.err().size();
    const auto second =
        test_support::run_program(test_support::bin("duskreel"), {"ferrow-duskreel://" + route}, env(), 20s);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    const std::string arrived = "page main: ferrow://localhost/index.html#" + route + "\n";
    ASSERT_TRUE(gui::eventually([&] { return app.err().find(arrived, log_before) != std::string::npos; }))
        << "the main page did not go to " << route << "\n" << app.err().substr(log_before);
  }

  static inline std::unique_ptr<standin_test::StandinProcess> service_;

 private:
  test_support::TempDir home_;
  int runs_ = 0;
};

TEST_F(Screens, EveryRouteOfTheMainPagePaintsWithoutAPageError) {
  prepare_returning_user();
  auto app = start();
  const auto main = main_window_ready(*app);
  ASSERT_TRUE(main) << app->err();

  std::string previous;
  for (const auto& [name, route] : routes) {
    SCOPED_TRACE(route);
    const auto log_before = app->err().size();
    open_link(*app, route);
    const auto picture = settled_screenshot(*main, name, previous);
    EXPECT_TRUE(picture) << "the screen of " << route << " never settled on a new picture";
    if (picture) previous = *picture;
    const auto errors = page_errors(app->err().substr(log_before));
    EXPECT_TRUE(errors.empty()) << "page errors on " << route << ":\n" << joined(errors);
  }
  EXPECT_TRUE(page_errors(app->err()).empty()) << joined(page_errors(app->err()));
  EXPECT_TRUE(app->running()) << "the program ended with " << app->wait(0ms) << "; its log ends:\n"
                              << app->err().substr(app->err().size() - std::min<std::size_t>(app->err().size(), 4000));
}

TEST_F(Screens, UpNextWidgetShowsTheFollowedSeriesWithoutAPageError) {
  prepare_returning_user();
  auto app = start();
  ASSERT_TRUE(main_window_ready(*app)) << app->err();
  gui::press_keys("ctrl+shift+u");
  const auto widget = wait_for_window(*app, widget_title);
  ASSERT_TRUE(widget) << app->err();
  ASSERT_TRUE(app->wait_for_err("[js] frontend booted /upnext.html")) << app->err();
  EXPECT_TRUE(settled_screenshot(*widget, "upnext")) << "the widget never settled on a picture";
  EXPECT_TRUE(page_errors(app->err()).empty()) << joined(page_errors(app->err()));
}

TEST_F(Screens, FirstStartShowsTheOnboardingOverlayWithoutAPageError) {
  auto app = start();
  const auto main = main_window_ready(*app);
  ASSERT_TRUE(main) << app->err();
  EXPECT_TRUE(settled_screenshot(*main, "onboarding")) << "the first-run screen never settled on a picture";
  EXPECT_TRUE(page_errors(app->err()).empty()) << joined(page_errors(app->err()));
}

}  // namespace
