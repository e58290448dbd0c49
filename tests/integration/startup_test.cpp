// Start-up of the real program (headless shell): set-up order, failures, the bridge's guard.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <httplib.h>
#include <sqlite3.h>

#include "core/data/db.hpp"
#include "tests/support/support.hpp"

using nlohmann::json;
using test_support::HeadlessApp;
using test_support::TempDir;

namespace {

// Starts the program as a process of its own with chosen arguments, environment and home folder,
// and works it from outside. Tests wait on ready(), send page commands through invoke and window,
// tray, hotkey or second-start events through act, then read the result from a state snapshot,
// standard error or the exit code. A snapshot does not follow later changes, so a test calls
// state() again after each action it wants to see. This helper expects the label to be in the
// snapshot; a window that may be gone has to be looked up with contains.
bool visible(const json& state, const std::string& label) { return state["windows"][label]["visible"].get<bool>(); }

// Payloads keep the order of the snapshot, so sequences can be compared. The events build up over
// the whole run and are not cleared by reading them.
std::vector<json> events_named(const json& state, const std::string& name) {
  std::vector<json> out;
  for (const auto& event : state["events"]) {
    if (event["event"] == name) out.push_back(event["payload"]);
  }
  return out;
}

TEST(Startup, FirstStartCreatesTheDatabaseAndShowsTheMainWindow) {
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << app.err();
  EXPECT_TRUE(std::filesystem::exists(app.data_dir() / "ferrow.sqlite"));
  const auto state = app.state();
  EXPECT_TRUE(visible(state, "main"));
  EXPECT_TRUE(state["windows"]["main"]["focused"].get<bool>());
  // Nothing has been stored yet, so the widget setting is absent and the widget stays hidden.
  EXPECT_FALSE(visible(state, "upnext"));
  EXPECT_EQ(events_named(state, "core-ready").size(), 1u);
  EXPECT_EQ(state["tray"]["tooltip"], "Duskreel");
  EXPECT_EQ(app.invoke("product_info").body["version"], "0.2.3");
  EXPECT_NE(app.err().find("Duskreel data dir: " + app.data_dir().string()), std::string::npos) << app.err();
  EXPECT_NE(app.err().find("hotkey registered: CmdOrCtrl+Shift+U"), std::string::npos);
}

TEST(Startup, OnlyTheExactMinimizedSwitchKeepsTheMainWindowHidden) {
  // The second member says whether the main window must show. Matching by prefix would wrongly
  // hide it for "--minimized=1" and "--minimizedx".
  const std::vector<std::pair<std::string, bool>> cases = {
      {"--minimized", false}, {"-minimized", true}, {"--minimized=1", true}, {"--minimizedx", true}};
  for (const auto& [arg, shown] : cases) {
    HeadlessApp app({.args = {arg}});
    ASSERT_TRUE(app.ready()) << app.err();
    EXPECT_EQ(visible(app.state(), "main"), shown) << arg;
  }
}

TEST(Startup, ALinkAtStartShowsTheMainWindowEvenWhenMinimized) {
  // The link outweighs the switch and the argument that is no link is passed over. The trailing
  // slash goes too: the route for "watchlist/" is "/watchlist".
  HeadlessApp app({.args = {"--minimized", "ferrow-duskreel://watchlist/", "not-a-link"}});
  ASSERT_TRUE(app.ready()) << app.err();
  const auto state = app.state();
  EXPECT_TRUE(visible(state, "main"));
  EXPECT_EQ(events_named(state, "navigate"), std::vector<json>{"/watchlist"});
  // The route is kept until a page asks for it, so a page that loads after the navigate event
  // still gets it. Asking takes it away, and the second call answers null.
  EXPECT_EQ(app.invoke("frontend_ready").body, "/watchlist");
  EXPECT_EQ(app.invoke("frontend_ready").body, nullptr);
  EXPECT_NE(app.err().find("deep link: ferrow-duskreel://watchlist/"), std::string::npos);
}

TEST(Startup, TheWidgetOpensAtStartOnlyWhenItsSettingIsOne) {
  // The setting is compared as text: "01" would equal 1 as a number, yet it does not open the
  // widget.
  const std::vector<std::pair<std::string, bool>> cases = {{"1", true}, {"true", false}, {"01", false}};
  for (const auto& [value, shown] : cases) {
    // Declared outside the inner block because both programs use this folder, one after the other.
    TempDir home;
    {
      // The first program has to be stopped before the second starts on the same home, so the
      // value can only reach the second through the database.
      HeadlessApp first({.home = home.path()});
      ASSERT_TRUE(first.ready()) << first.err();
      ASSERT_EQ(first.invoke("settings_set", {{"key", "widget"}, {"value", value}}).status, 200);
      EXPECT_EQ(first.stop().exit_code, 0);  // a polite stop ends the program cleanly
    }
    HeadlessApp second({.home = home.path()});
    ASSERT_TRUE(second.ready()) << second.err();
    EXPECT_EQ(visible(second.state(), "upnext"), shown) << value;
    // The second start kept the rows of the first.
    EXPECT_EQ(second.invoke("settings_all").body["widget"], value);
  }
}

TEST(Startup, ADataFolderBlockedByAFileEndsSetUp) {
  TempDir home;
  std::filesystem::create_directories(home / "data");
  // A plain file where a folder is needed makes set-up fail for any user, which removing
  // permissions would not do for root.
  std::ofstream(home / "data" / "com.ferrow.duskreel") << "in the way";
  HeadlessApp app({.home = home.path()});
  EXPECT_FALSE(app.ready());
  const auto result = app.stop();
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.err.find("Failed to setup app: "), std::string::npos) << result.err;
  EXPECT_EQ(test_support::read_all(home / "data" / "com.ferrow.duskreel"), "in the way");
}

// Without a display nobody can be asked: standard error names the file, says it was kept and how
// to start fresh, and the program ends with the file as it was.
TEST(Startup, ADatabaseThatCannotBeOpenedEndsSetUpNamingTheFileKeptAsItWas) {
  // For each case, make writes the file at the given path, and reason is the text that must follow
  // directly after that path in the message.
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    const char* reason;
  };
  // The first file is 8192 equal bytes without SQLite's header. The second is a valid database
  // whose user_version, a number SQLite keeps in the file for the application, is set to 9, and
  // the message has to repeat that number.
  const Case cases[] = {
      {"not a database", [](const auto& file) { std::ofstream(file, std::ios::binary) << std::string(8192, 'j'); },
       "File is not a database."},
      {"from a newer version",
       [](const auto& file) {
         sqlite3* db = nullptr;
         sqlite3_open(file.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE watchlist (id); PRAGMA user_version=9", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "It was written by a newer version of the program (schema version 9;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    const auto dir = home / "data" / "com.ferrow.duskreel";
    std::filesystem::create_directories(dir);
    const auto file = dir / "ferrow.sqlite";
    c.make(file);
    // Read before the program starts, so that the comparison at the end covers every byte.
    const auto before = test_support::read_all(file);
    HeadlessApp app({.home = home.path()});
    EXPECT_FALSE(app.ready());
    const auto result = app.stop();
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.err.find("Duskreel can't open its database " + file.string() + ": " + c.reason),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("The file was kept untouched. To start with an empty database, move it aside"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(test_support::read_all(file), before);
    // A write-ahead log beside the file would show that the program had begun to work on a
    // database it then refused.
    EXPECT_FALSE(std::filesystem::exists(dir / "ferrow.sqlite-wal"));
  }
}

// The command line may be writing (an import): start-up waits for it a few seconds, and says so
// clearly when it holds the file longer.
TEST(Startup, ADatabaseHeldByAnotherProgramIsWaitedForThenNamed) {
  // One hold ends well inside the waiting time and one outlasts it: with a wait of five seconds,
  // 1.5 s must succeed and eight must fail.
  for (const auto hold : {std::chrono::milliseconds(1500), ferrow_core::Db::busy_wait + std::chrono::seconds(3)}) {
    SCOPED_TRACE(hold.count());
    TempDir home;
    const auto dir = home / "data" / "com.ferrow.duskreel";
    std::filesystem::create_directories(dir);
    const auto file = dir / "ferrow.sqlite";
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    // BEGIN EXCLUSIVE takes the lock at once instead of at the first write. In exclusive locking
    // mode a COMMIT does not give the lock back, so the file comes free only when the connection
    // is closed.
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; CREATE TABLE t (x); BEGIN EXCLUSIVE", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // The release runs on its own thread because ready() blocks while the program waits for the
    // file. From here on only this thread touches the connection.
    std::thread release([other, hold] {
      std::this_thread::sleep_for(hold);
      sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(other);
    });
    HeadlessApp app({.home = home.path()});
    const bool started = app.ready();
    const auto result = app.stop();
    // Joined before any check and before the temporary folder goes: destroying a thread that is
    // still joinable would terminate the whole test program.
    release.join();
    // The short hold must go unnoticed, while the long one must end in the message that names the
    // file and the wait.
    if (hold < ferrow_core::Db::busy_wait) {
      EXPECT_TRUE(started) << result.err;
    } else {
      EXPECT_FALSE(started);
      EXPECT_NE(result.err.find(std::string("Duskreel can't open its database ") + file.string() + ": The database "
                                "is in use by another program and did not come free within 5 seconds. The file was "
                                "kept untouched; close the other program and start Duskreel again."),
                std::string::npos)
          << result.err;
    }
  }
}

TEST(Bridge, CallsWithoutTheRunsTokenAreRefusedAndRunNothing) {
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << app.err();
  for (const std::string token : {"", "00000000000000000000000000000000"}) {
    const auto answer = app.invoke("settings_set", {{"key", "k"}, {"value", "v"}}, token);
    EXPECT_EQ(answer.status, 403);
  }
  // This call carries the right token. The empty object shows that the refused calls stored
  // nothing, which the status alone would not prove.
  EXPECT_EQ(app.invoke("settings_all").body, json::object());
  EXPECT_EQ(app.get("/shell/state?t=wrong").status, 403);
}

TEST(Bridge, FailuresArriveAsJsonStrings) {
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << app.err();
  auto answer = app.invoke("window_show", json::object());
  EXPECT_EQ(answer.status, 400);
  // The body is compared as a JSON string, so a page can parse a failure the same way as a result.
  EXPECT_EQ(answer.body, "invalid args `label` for command `window_show`: missing field `label`");
  EXPECT_EQ(app.invoke("no_such_command").status, 400);
  // The file scheme is refused and https is accepted, so the list of opened links holds only the
  // second URL.
  EXPECT_EQ(app.invoke("__shell/open_url", {{"url", "file:///etc/passwd"}}).status, 400);
  EXPECT_EQ(app.invoke("__shell/open_url", {{"url", "https://example.com/"}}).status, 200);
  EXPECT_EQ(app.state()["opened"], json::array({"https://example.com/"}));
}

TEST(Bridge, PagesAreServedWithTheContentSecurityPolicy) {
  // The base is given with a trailing slash, and the policy below must name it without one.
  HeadlessApp app({.env = {{"FERROW_SERVICE_BASE", "https://127.0.0.1:8443/"}}});
  ASSERT_TRUE(app.ready()) << app.err();
  // A plain client that sends no token: pages are open to it, while commands and the state are
  // not.
  httplib::Client client("127.0.0.1", app.port());
  for (const std::string path : {"/", "/index.html", "/upnext.html", "/icon.png"}) {
    auto response = client.Get(path.c_str());
    // The result is empty when the connection itself fails, so this has to come before it is
    // dereferenced.
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status, 200) << path;
    EXPECT_EQ(response->get_header_value("Content-Security-Policy"),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' https: data: "
              "blob:; font-src 'self' data:; connect-src 'self' ipc: https://127.0.0.1:8443");
  }
  EXPECT_EQ(client.Get("/icon.png")->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(client.Get("/missing.js")->status, 404);
}

TEST(Bridge, TheCommandTableIsServedBehindTheToken) {
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << app.err();
  EXPECT_EQ(app.get("/shell/commands?t=wrong").status, 403);
  const auto answer = app.get("/shell/commands?t=" + app.token());
  ASSERT_EQ(answer.status, 200);
  // The helper hands the body over as text inside a JSON value, so the table needs a parse of its
  // own.
  const auto table = json::parse(answer.body.get<std::string>());
  // The map sorts the commands by name, so the order of the served table does not matter below.
  // The argument keys stay in a vector because their order is checked.
  std::map<std::string, std::vector<std::string>> keys;
  for (const auto& command : table["commands"]) {
    // Looking the name up creates the entry, so a command without arguments still appears in the
    // list of names.
    auto& args = keys[command["name"]];
    for (const auto& arg : command["args"]) args.push_back(arg["key"]);
  }
  std::vector<std::string> names;
  for (const auto& [name, args] : keys) names.push_back(name);
  // The list is compared whole: adding, renaming or removing a command has to be matched here, in
  // alphabetical order.
  EXPECT_EQ(names, (std::vector<std::string>{"api_get",
                                             "backup_export",
                                             "backup_import",
                                             "browser_open",
                                             "browser_status",
                                             "calendar_file",
                                             "calendar_open",
                                             "catalogue_about",
                                             "catalogue_notice_dismiss",
                                             "frontend_ready",
                                             "js_log",
                                             "keep_awake",
                                             "product_info",
                                             "run_job",
                                             "service_choose_key_file",
                                             "service_get",
                                             "service_setup",
                                             "settings_all",
                                             "settings_set",
                                             "startup_get",
                                             "startup_set",
                                             "test_toast",
                                             "title_details",
                                             "watchlist_add",
                                             "watchlist_count",
                                             "watchlist_kept",
                                             "watchlist_list",
                                             "watchlist_remove",
                                             "widget_get",
                                             "widget_set",
                                             "window_hide",
                                             "window_show"}));
  EXPECT_EQ(keys["backup_import"], (std::vector<std::string>{"withSettings"}));
  EXPECT_EQ(keys["api_get"], (std::vector<std::string>{"path", "maxAgeSec"}));
  EXPECT_EQ(keys["browser_open"], (std::vector<std::string>{"browser", "profile", "url"}));
  // With a catalogue: a title kept from another catalogue than the current one.
  EXPECT_EQ(keys["watchlist_remove"], (std::vector<std::string>{"tmdbId", "kind", "catalogue"}));
  EXPECT_EQ(keys["watchlist_add"], std::vector<std::string>{"item"});
}

TEST(Bridge, JsLogMapsLevelsExactly) {
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << app.err();
  // Levels are matched by exact case, so "WARN" is not recognised and the line is logged as info.
  app.invoke("js_log", {{"level", "WARN"}, {"msg", "shouted"}});
  app.invoke("js_log", {{"level", "warn"}, {"msg", "warned"}});
  app.invoke("js_log", {{"level", "error"}, {"msg", "failed"}});
  // The program is stopped first, so its error output is complete when it is searched.
  const auto err = app.stop().err;
  EXPECT_NE(err.find("info  ferrow_core::commands] [js] shouted"), std::string::npos) << err;
  EXPECT_NE(err.find("warning ferrow_core::commands] [js] warned"), std::string::npos) << err;
  EXPECT_NE(err.find("error ferrow_core::commands] [js] failed"), std::string::npos) << err;
}

TEST(Bridge, TheLogFilterComesFromTheEnvironment) {
  // The general level is warn, with info allowed for one component. The start-up line about the
  // data folder is therefore dropped, while the page's info message gets through.
  HeadlessApp app({.env = {{"FERROW_LOG", "warn,ferrow_core::commands=info"}}});
  ASSERT_TRUE(app.ready()) << app.err();
  app.invoke("js_log", {{"level", "info"}, {"msg", "kept"}});
  const auto err = app.stop().err;
  EXPECT_EQ(err.find("data dir"), std::string::npos) << err;
  EXPECT_NE(err.find("[js] kept"), std::string::npos) << err;
}

TEST(Shell, ClosingTheMainWindowHidesItAndTheProcessLivesOn) {
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << app.err();
  ASSERT_EQ(app.act({{"action", "close"}, {"label", "main"}}).status, 200);
  auto state = app.state();
  EXPECT_FALSE(visible(state, "main"));
  // A null exit code means the program has not ended, so closing the window only hid it.
  EXPECT_EQ(state["exitCode"], nullptr);
  // The tray brings it back.
  app.act({{"action", "tray-click"}});
  EXPECT_TRUE(visible(app.state(), "main"));
  // The widget closed by the system is gone; showing it later does nothing.
  app.act({{"action", "close"}, {"label", "upnext"}});
  app.invoke("window_show", {{"label", "upnext"}});
  // Asks whether the window exists at all, since a hidden window would still have an entry.
  EXPECT_FALSE(app.state()["windows"].contains("upnext"));
}

TEST(Shell, TheTestNotificationIsNotGatedAndItsClickOpensItsRoute) {
  HeadlessApp app({.args = {"--minimized"}});
  ASSERT_TRUE(app.ready()) << app.err();
  // With notifications switched off, a notification that respected the setting would not appear,
  // so the one below shows that the test bypasses it.
  ASSERT_EQ(app.invoke("settings_set", {{"key", "notifications"}, {"value", "0"}}).status, 200);
  ASSERT_EQ(app.invoke("test_toast").status, 200);
  json notices;
  // The command may answer before the notification is shown, so the state is polled. The lambda
  // leaves the last list it read in notices for the checks that follow.
  ASSERT_TRUE(test_support::eventually([&] {
    notices = app.state()["notifications"];
    return !notices.empty();
  }));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], json({{"title", "Duskreel"},
                              {"body", "Notifications are working. Alerts will look like this."},
                              {"route", "/"}}));
  // The start was minimized and the notification alone does not change that, so the window seen
  // later was opened by the click.
  EXPECT_FALSE(visible(app.state(), "main"));
  ASSERT_EQ(app.act({{"action", "notification-click"}, {"index", 0}}).status, 200);
  const auto state = app.state();
  EXPECT_TRUE(visible(state, "main"));
  EXPECT_EQ(events_named(state, "navigate"), std::vector<json>{"/"});
  EXPECT_EQ(app.invoke("frontend_ready").body, "/");
  // The tray's test item makes the same call.
  app.act({{"action", "tray-menu"}, {"id", "test"}});
  // The list still holds the first notification, so the tray's one brings it to two.
  EXPECT_TRUE(test_support::eventually([&] { return app.state()["notifications"].size() == 2; }));
  EXPECT_NE(app.err().find("toast: Duskreel"), std::string::npos);
}

TEST(Shell, TheTrayQuitEndsTheProgramWithCodeZero) {
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << app.err();
  app.act({{"action", "tray-menu"}, {"id", "quit"}});
  EXPECT_EQ(app.stop().exit_code, 0);
}

TEST(Shell, TheTrayOpensTheExtensionPageOfTheService) {
  HeadlessApp app({.env = {{"FERROW_SERVICE_BASE", "https://127.0.0.1:8443/"}}});
  ASSERT_TRUE(app.ready()) << app.err();
  app.act({{"action", "tray-menu"}, {"id", "ext"}});
  // The slash at the end of the base and the one before "extension" must join into one.
  EXPECT_EQ(app.state()["opened"], json::array({"https://127.0.0.1:8443/extension"}));
}

TEST(Shell, TheHotkeyTogglesTheWidgetWithoutTouchingItsSetting) {
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << app.err();
  const json press = {{"action", "hotkey"}, {"accelerator", "CmdOrCtrl+Shift+U"}};
  // From hidden, the first press has to both show the widget and give it the focus, because the
  // next press decides by focus whether to hide it.
  app.act(press);
  auto state = app.state();
  EXPECT_TRUE(visible(state, "upnext"));
  EXPECT_TRUE(state["windows"]["upnext"]["focused"].get<bool>());
  app.act(press);
  EXPECT_FALSE(visible(app.state(), "upnext"));
  // Visible but not focused: a press brings it forward instead of hiding it.
  app.act(press);
  // Showing the main window takes the focus from the widget but leaves it visible, the one state
  // in which a press must not hide it.
  app.invoke("window_show", {{"label", "main"}});
  app.act(press);
  state = app.state();
  EXPECT_TRUE(visible(state, "upnext"));
  EXPECT_TRUE(state["windows"]["upnext"]["focused"].get<bool>());
  // The toggle lasts only for this run: with no widget row written, the next start is not
  // affected.
  EXPECT_FALSE(app.invoke("settings_all").body.contains("widget"));
}

TEST(Shell, ASecondStartShowsTheMainWindowAndFollowsItsLinks) {
  HeadlessApp app({.args = {"--minimized"}});
  ASSERT_TRUE(app.ready()) << app.err();
  const std::string token = "0123456789abcdef0123456789abcdef";
  // The arguments arrive like a command line, with the program's name first and the links after
  // it.
  app.act({{"action", "second-instance"}, {"args", {"duskreel", "ferrow-duskreel://link?t=" + token}}});
  auto state = app.state();
  EXPECT_TRUE(visible(state, "main"));
  // The deep-link service hands it over; the argument walk does not send it again.
  EXPECT_EQ(events_named(state, "navigate"), (std::vector<json>{"/link?t=" + token}));
  // The query is part of the route, so the link's token reaches the page unchanged.
  EXPECT_EQ(app.invoke("frontend_ready").body, "/link?t=" + token);

  // Both links are sent as events in their order, but only one route is kept for a page that asks,
  // so the later "/b" replaces "/a".
  app.act({{"action", "second-instance"}, {"args", {"duskreel", "ferrow-duskreel://a", "ferrow-duskreel://b"}}});
  EXPECT_EQ(events_named(app.state(), "navigate"),
            (std::vector<json>{"/link?t=" + token, "/a", "/b"}));
  EXPECT_EQ(app.invoke("frontend_ready").body, "/b");
  // A second start without a link leaves no route behind; "/b" was already taken by the call
  // before.
  app.act({{"action", "second-instance"}, {"args", {"duskreel"}}});
  EXPECT_EQ(app.invoke("frontend_ready").body, nullptr);
  EXPECT_NE(app.err().find("second instance: "), std::string::npos);
}

}  // namespace
