// The real desktop program in a private X server and D-Bus session (see run-under-xvfb). What the
// windows look like is asked from the X server, not from the program.
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/gui/desktop_fixture.hpp"

namespace {

using gui::Desktop;
using gui::main_title;
using gui::Program;
using gui::widget_title;
using namespace std::chrono_literals;

TEST_F(Desktop, MainWindowIsMappedCentredAtItsSizeWithItsTitle) {
  auto app = start();
  expect_booted(*app);
  const auto main = wait_for_window(*app, main_title);
  ASSERT_TRUE(main) << app->err();
  const auto shape = gui::geometry(*main);
  ASSERT_TRUE(shape);
  EXPECT_TRUE(shape->viewable);
  EXPECT_EQ(shape->width, 1120);
  EXPECT_EQ(shape->height, 740);
  // The test's screen is 1600 × 1000 (run-under-xvfb).
  EXPECT_EQ(shape->x, (1600 - 1120) / 2);
  EXPECT_EQ(shape->y, (1000 - 740) / 2);
  EXPECT_NE(gui::property(*main, "_NET_WM_NAME").find("\"Duskreel\""), std::string::npos);
  EXPECT_NE(gui::property(*main, "WM_NORMAL_HINTS").find("minimum size: 780 by 540"), std::string::npos);
  // The widget stays hidden while the "widget" setting is not "1", and its page is not loaded
  // until it is first shown.
  EXPECT_TRUE(gui::visible_windows(app->pid(), widget_title).empty());
  const auto picture = gui::screenshot(*main, "gui-main");
  ASSERT_TRUE(picture) << "the main page never painted";
  std::cout << "screenshot: " << picture->string() << std::endl;
  EXPECT_EQ(app->err().find("page upnext:"), std::string::npos) << app->err();
  EXPECT_EQ(app->stop(), 0);
}

TEST_F(Desktop, MinimizedStartMapsNoWindow) {
  auto app = start({"--minimized"});
  expect_booted(*app);
  EXPECT_TRUE(gui::visible_windows(app->pid(), main_title).empty());
  EXPECT_TRUE(gui::visible_windows(app->pid(), widget_title).empty());
  EXPECT_TRUE(app->running());
}

TEST_F(Desktop, HotkeyTogglesTheFramelessWidgetThatFloatsAboveOutsideTheTaskbar) {
  auto app = start();
  expect_booted(*app);
  ASSERT_TRUE(wait_for_window(*app, main_title));
  gui::press_keys("ctrl+shift+u");
  const auto widget = wait_for_window(*app, widget_title);
  ASSERT_TRUE(widget) << app->err();
  expect_widget_booted(*app);
  const auto shape = gui::geometry(*widget);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->width, 340);
  EXPECT_EQ(shape->height, 250);
  // Motif hints: flags = decorations given, decorations = none.
  EXPECT_NE(gui::property(*widget, "_MOTIF_WM_HINTS").find("= 0x2, 0x0"), std::string::npos);
  const auto state = gui::property(*widget, "_NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  // Not resizable: the smallest and largest sizes are both its size.
  const auto hints = gui::property(*widget, "WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 340 by 250"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 340 by 250"), std::string::npos) << hints;
  ASSERT_TRUE(gui::eventually([&] { return gui::focused_window() == widget; }));
  const auto picture = gui::screenshot(*widget, "gui-upnext");
  ASSERT_TRUE(picture) << "the widget page never painted";
  std::cout << "screenshot: " << picture->string() << std::endl;

  // Visible and focused: the next press hides it; the one after brings it back.
  gui::press_keys("ctrl+shift+u");
  EXPECT_TRUE(gui::eventually([&] { return !viewable(*widget); }));
  gui::press_keys("ctrl+shift+u");
  EXPECT_TRUE(gui::eventually([&] { return viewable(*widget); }));
}

TEST_F(Desktop, WidgetMovesWithThePointerFromItsHeader) {
  auto app = start();
  expect_booted(*app);
  ASSERT_TRUE(wait_for_window(*app, main_title));
  gui::press_keys("ctrl+shift+u");
  const auto widget = wait_for_window(*app, widget_title);
  ASSERT_TRUE(widget);
  expect_widget_booted(*app);
  const auto before = gui::geometry(*widget);
  ASSERT_TRUE(before);
  // A press on the card's header asks the shell to move the window with the pointer.
  const auto x = std::to_string(before->x + 150);
  const auto y = std::to_string(before->y + 20);
  test_support::run_program("/usr/bin/xdotool", {"mousemove", x, y, "mousedown", "1"}, {});
  ASSERT_TRUE(app->wait_for_err("upnext: moving with the pointer")) << app->err();
  test_support::run_program("/usr/bin/xdotool", {"mousemove_relative", "--", "100", "90"}, {});
  test_support::run_program("/usr/bin/xdotool", {"mousemove_relative", "--", "100", "90", "mouseup", "1"}, {});
  EXPECT_TRUE(gui::eventually([&] {
    const auto after = gui::geometry(*widget);
    return after && after->x == before->x + 200 && after->y == before->y + 180;
  })) << "the widget did not follow the pointer";
}

TEST_F(Desktop, ClosingMainHidesItAndASecondStartBringsItBack) {
  auto app = start();
  expect_booted(*app);
  const auto main = wait_for_window(*app, main_title);
  ASSERT_TRUE(main);
  ASSERT_TRUE(gui::request_close(*main));
  ASSERT_TRUE(gui::eventually([&] { return !viewable(*main); })) << app->err();
  EXPECT_TRUE(app->running());

  const auto second = second_start({});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(app->wait_for_err("second instance: ")) << app->err();
  EXPECT_TRUE(gui::eventually([&] { return viewable(*main); }));
  EXPECT_TRUE(app->running());
}

TEST_F(Desktop, WidgetClosedByTheSystemIsDestroyedAndLaterTogglesDoNothing) {
  auto app = start();
  expect_booted(*app);
  const auto main = wait_for_window(*app, main_title);
  ASSERT_TRUE(main);
  gui::press_keys("ctrl+shift+u");
  const auto widget = wait_for_window(*app, widget_title);
  ASSERT_TRUE(widget);
  ASSERT_TRUE(gui::request_close(*widget));
  ASSERT_TRUE(gui::eventually([&] { return !gui::geometry(*widget); })) << "the widget's X window still exists";

  gui::press_keys("ctrl+shift+u");
  // X events arrive in order: once main has reacted to the close request sent after the key
  // press, the key press has been handled too.
  ASSERT_TRUE(gui::request_close(*main));
  ASSERT_TRUE(gui::eventually([&] { return !viewable(*main); }));
  EXPECT_TRUE(gui::all_windows(app->pid(), widget_title).empty());
  EXPECT_TRUE(app->running());
}

TEST_F(Desktop, PagesRoundTripACommandAndEventsFromNativeReachBothPages) {
  // A link at the first start is stored as the pending route; the main page asks for it with a
  // command, gets it in the answer and goes there.
  auto app = start({"ferrow-duskreel://settings"});
  expect_booted(*app);
  EXPECT_TRUE(app->wait_for_err("page main: ferrow://localhost/index.html#/settings")) << app->err();
  gui::press_keys("ctrl+shift+u");
  expect_widget_booted(*app);

  // A link handed over by a second start becomes a "navigate" event sent to every page; both
  // pages follow it.
  const auto second = second_start({"ferrow-duskreel://watchlist"});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(app->wait_for_err("page main: ferrow://localhost/index.html#/watchlist")) << app->err();
  EXPECT_TRUE(app->wait_for_err("page upnext: ferrow://localhost/upnext.html#/watchlist")) << app->err();
  // Handed to the page once, not once by the link service and again by the argument walk.
  const auto log = app->err();
  const std::string handed = "deep link: ferrow-duskreel://watchlist";
  const auto first = log.find(handed);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(handed, first + 1), std::string::npos) << log;
}

TEST_F(Desktop, SizeAndPositionComeBackAfterARestart) {
  {
    auto app = start();
    expect_booted(*app);
    const auto main = wait_for_window(*app, main_title);
    ASSERT_TRUE(main);
    test_support::run_program("/usr/bin/xdotool",
                              {"windowmove", std::to_string(*main), "150", "120", "windowsize", std::to_string(*main),
                               "900", "600"},
                              {});
    // The program writes the placement a moment after the window settles.
    const auto file = data_dir() / "window-state.json";
    ASSERT_TRUE(gui::eventually([&] {
      std::ifstream in(file);
      const auto state = nlohmann::json::parse(in, nullptr, false);
      return state.is_object() && state.contains("main") && state["main"].value("x", 0) == 150 &&
             state["main"].value("width", 0) == 900;
    })) << "no placement written to " << file;
    EXPECT_EQ(app->stop(), 0);
  }
  auto app = start();
  const auto main = wait_for_window(*app, main_title);
  ASSERT_TRUE(main);
  const auto shape = gui::geometry(*main);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->x, 150);
  EXPECT_EQ(shape->y, 120);
  EXPECT_EQ(shape->width, 900);
  EXPECT_EQ(shape->height, 600);
}

TEST_F(Desktop, SetupFailureEndsTheProcessWithItsMessage) {
  // A file where the data folder belongs: set-up cannot create the folder.
  std::filesystem::create_directories(data_dir().parent_path());
  std::ofstream(data_dir()) << "in the way";
  auto app = start();
  EXPECT_NE(app->wait(), 0);
  EXPECT_NE(app->err().find("Failed to setup app: "), std::string::npos) << app->err();
  EXPECT_EQ(app->err().find("frontend booted"), std::string::npos);
}

// A database that cannot be opened stops the start with a dialog naming the file. Quit leaves it
// as it was; moving it aside starts on an empty database with the old file whole beside it.
TEST_F(Desktop, AnUnusableDatabaseIsNamedInADialogThatCanMoveItAside) {
  std::filesystem::create_directories(data_dir());
  const auto file = data_dir() / "ferrow.sqlite";
  std::string junk(40000, '\0');
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919 + 13) % 251);
  std::ofstream(file, std::ios::binary) << junk;
  const auto read = [](const std::filesystem::path& path) { return test_support::read_all(path); };

  for (const char* answer : {"alt+q", "alt+m"}) {
    SCOPED_TRACE(answer);
    auto app = start();
    const auto dialog = wait_for_window(*app, main_title);
    ASSERT_TRUE(dialog) << app->err();
    gui::screenshot(*dialog, "database-dialog");
    test_support::run_program("/usr/bin/xdotool", {"windowfocus", "--sync", std::to_string(*dialog)}, {});
    gui::press_keys(answer);
    if (std::string(answer) == "alt+q") {
      EXPECT_NE(app->wait(), 0);
      EXPECT_EQ(read(file), junk);
      continue;
    }
    ASSERT_TRUE(app->wait_for_err("the database was moved aside to ")) << app->err();
    // The page loaded behind the question; its calls waited for the core instead of failing.
    expect_booted(*app);
    EXPECT_TRUE(app->wait_for_err("ipc main settings_all")) << app->err();
    EXPECT_EQ(app->err().find("is not managed yet"), std::string::npos) << app->err();
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
      if (entry.path().filename().string().starts_with("ferrow.sqlite.unusable-")) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u) << app->err();
    EXPECT_EQ(read(aside[0]), junk);
    EXPECT_NE(app->err().find("the database was moved aside to " + aside[0].string()), std::string::npos);
  }
}

TEST_F(Desktop, StartWithoutDisplayExitsOneWithTheMessageOnStandardError) {
  auto environment = env();
  environment["DISPLAY"] = "";
  environment["WAYLAND_DISPLAY"] = "";
  const auto result = test_support::run_program(test_support::bin("duskreel"), {}, environment, 20s);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("startup failed: cannot open a display"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Duskreel couldn't start its window (cannot open a display"), std::string::npos)
      << result.err;
}

}  // namespace
