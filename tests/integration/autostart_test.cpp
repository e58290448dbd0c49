// Launch at login through the real program: the autostart entry in the config folder.
#include <gtest/gtest.h>

#include <fstream>

#include "core/desktop/startup.hpp"
#include "tests/support/support.hpp"

using nlohmann::json;
using test_support::HeadlessApp;

namespace {

TEST(Autostart, EnablingWritesTheEntryAndDisablingRemovesIt) {
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << app.err();
  const auto entry = app.home() / "config" / "autostart" / "Ferrow_duskreel.desktop";
  EXPECT_EQ(app.invoke("startup_get").body, false);
  // startup_set answers with the state after the change, and startup_get must then agree with it.
  EXPECT_EQ(app.invoke("startup_set", {{"enabled", true}}).body, true);
  EXPECT_EQ(app.invoke("startup_get").body, true);
  const auto text = test_support::read_all(entry);
  // The match runs to the line's end, so nothing may follow --minimized.
  EXPECT_NE(text.find("Exec=\"" + test_support::bin("duskreel-headless") + "\" --minimized\n"), std::string::npos)
      << text;
  EXPECT_EQ(app.invoke("startup_set", {{"enabled", false}}).body, false);
  EXPECT_FALSE(std::filesystem::exists(entry));
  // Turning it off with no entry present is no error: the answer is again false.
  EXPECT_EQ(app.invoke("startup_set", {{"enabled", false}}).body, false);
  EXPECT_EQ(app.invoke("startup_get").body, false);
}

TEST(Autostart, AnEntryWithAnyContentCountsAsOn) {
  test_support::TempDir home;
  // The entry has to exist before the program starts, since the tray's first state is read from
  // it.
  std::filesystem::create_directories(home / "config" / "autostart");
  std::ofstream(home / "config" / "autostart" / "Ferrow_duskreel.desktop") << "written by another copy";
  HeadlessApp app({.home = home.path()});
  ASSERT_TRUE(app.ready()) << app.err();
  EXPECT_EQ(app.invoke("startup_get").body, true);
  // The tray's check mark starts from the same state, and a click turns it off.
  auto items = app.state()["tray"]["items"];
  // Items are reached by position, so the id is checked first to show that index 4 is the right
  // one.
  EXPECT_EQ(items[4]["id"], "autostart");
  EXPECT_EQ(items[4]["checked"], true);
  app.act({{"action", "tray-menu"}, {"id", "autostart"}});
  EXPECT_EQ(app.state()["tray"]["items"][4]["checked"], false);
  EXPECT_EQ(app.invoke("startup_get").body, false);
}

TEST(Autostart, AFailureSetsTheTrayMarkBack) {
  test_support::TempDir home;
  std::filesystem::create_directories(home / "config");
  // With a regular file at the folder's path no entry can be created beneath it, whatever rights
  // the user running the test has.
  std::ofstream(home / "config" / "autostart") << "a file where the folder should be";
  HeadlessApp app({.home = home.path()});
  ASSERT_TRUE(app.ready()) << app.err();
  app.act({{"action", "tray-menu"}, {"id", "autostart"}});
  EXPECT_EQ(app.state()["tray"]["items"][4]["checked"], false);
  EXPECT_NE(app.err().find("autostart: "), std::string::npos) << app.err();
  // The same failure is reported to a caller as status 400, where the tray only logs it and
  // unticks the item.
  EXPECT_EQ(app.invoke("startup_set", {{"enabled", true}}).status, 400);
}

TEST(Autostart, TheExecLineQuotesAndEscapesThePath) {
  // The path is escaped twice. Quoting puts a backslash before the quote, the dollar sign and the
  // backslash; the string value then doubles every backslash. So a quote ends up behind two
  // backslashes, the dollar sign likewise, and the one backslash becomes four.
  const auto entry = ferrow_core::autostart_entry("Ferrow duskreel", "/opt/My Apps/dusk\"reel$1\\x");
  EXPECT_NE(entry.find("Exec=\"/opt/My Apps/dusk\\\\\"reel\\\\$1\\\\\\\\x\" --minimized\n"), std::string::npos)
      << entry;
}

}  // namespace
