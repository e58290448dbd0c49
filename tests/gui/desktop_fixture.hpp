#pragma once
// The test fixture for the real desktop program: each test gets fresh data, configuration and
// cache folders, and the service address points where nothing listens (the app is offline).
#include <memory>

#include <gtest/gtest.h>

#include "tests/gui/gui_support.hpp"
#include "tests/support/support.hpp"

namespace gui {

using namespace std::chrono_literals;

inline constexpr const char* main_title = "Duskreel";
inline constexpr const char* widget_title = "Duskreel .+ Up next";

class Desktop : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"XDG_DATA_HOME", (home_ / "data").string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"XDG_CACHE_HOME", (home_ / "cache").string()},
            {"FERROW_LOG", "info,ferrow_core::shell=debug"},
            {"FERROW_LOG_STYLE", "never"},
            // Nothing listens there: the service is simply offline.
            {"FERROW_SERVICE_BASE", "https://127.0.0.1:9"}};
  }

  std::unique_ptr<Program> start(const std::vector<std::string>& args = {}) {
    const auto io = home_ / ("run" + std::to_string(++runs_));
    std::filesystem::create_directories(io);
    auto program = std::make_unique<Program>(test_support::bin("duskreel"), args, env(), io);
    EXPECT_TRUE(program->running());
    return program;
  }

  // The main page has loaded and called a command. The widget's page loads when its window is
  // first shown.
  static void expect_booted(Program& app) {
    ASSERT_TRUE(app.wait_for_err("[js] frontend booted /index.html")) << app.err();
  }
  static void expect_widget_booted(Program& app) {
    ASSERT_TRUE(app.wait_for_err("[js] frontend booted /upnext.html")) << app.err();
  }

  static std::optional<unsigned long> wait_for_window(Program& app, const std::string& title) {
    std::optional<unsigned long> found;
    gui::eventually([&] {
      const auto windows = gui::visible_windows(app.pid(), title);
      if (!windows.empty()) found = windows.front();
      return found.has_value();
    });
    return found;
  }

  static bool viewable(unsigned long window) {
    const auto shape = gui::geometry(window);
    return shape && shape->viewable;
  }

  test_support::ProcessResult second_start(const std::vector<std::string>& args) const {
    return test_support::run_program(test_support::bin("duskreel"), args, env(), 20s);
  }

  std::filesystem::path data_dir() const { return home_ / "data" / "com.ferrow.duskreel"; }
  std::filesystem::path config_dir() const { return home_ / "config"; }

 private:
  test_support::TempDir home_dir_;
  std::filesystem::path home_ = home_dir_.path();
  int runs_ = 0;
};

}  // namespace gui
