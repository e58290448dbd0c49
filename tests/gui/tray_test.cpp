// The tray menu and the notifications of the real desktop program, seen from the session bus the
// way a panel and a notification daemon see them: the menu through its dbusmenu interface, the
// notifications through dunst.
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "tests/gui/desktop_fixture.hpp"

namespace {

using gui::Desktop;
using gui::main_title;
using namespace std::chrono_literals;

constexpr const char* app_bus_name = "com.ferrow.duskreel";

// A property absent from the menu's layout leaves its default here, so an empty toggled means "not
// a check item", while 0 means "check item, off".
struct MenuItem {
  int id = 0;
  std::string label;
  std::string type;            // "separator" or empty
  std::optional<int> toggled;  // check items only
};

// The arguments carry on from the destination: object path, method, then the method's own values.
// Callers get the printed reply as text and pick it apart with regular expressions.
std::string gdbus(const std::vector<std::string>& args) {
  std::vector<std::string> all{"call", "--session", "--dest", app_bus_name};
  all.insert(all.end(), args.begin(), args.end());
  return test_support::run_program("/usr/bin/gdbus", all, {}, 10s).out;
}

// The object path of the indicator's menu, found by introspection.
std::string menu_path() {
  const auto text = test_support::run_program(
      "/usr/bin/gdbus", {"introspect", "--session", "--dest", app_bus_name, "--object-path", "/", "--recurse"}, {},
      10s).out;
  std::smatch match;
  // The path holds a part that is not known beforehand, hence the pattern. An empty result means
  // the menu is not on the bus yet, which SetUp uses to keep polling.
  if (std::regex_search(text, match, std::regex(R"(node (/org/ayatana/NotificationItem/[^ ]+/Menu) )"))) return match[1];
  return {};
}

std::vector<MenuItem> menu_items(const std::string& path) {
  // The values ask for the tree below the root item 0, to unlimited depth (-1), with every
  // property (an empty name list). The "--" keeps gdbus from taking -1 for an option.
  const auto layout = gdbus({"--object-path", path, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
  std::vector<MenuItem> items;
  // Only items with an empty child list match, such as (7, {'label': <'Exit'>}, @av []). The root
  // has children, so it is not counted among the items.
  const std::regex item(R"(\((\d+), \{([^}]*)\}, @av \[\]\))");
  for (auto it = std::sregex_iterator(layout.begin(), layout.end(), item); it != std::sregex_iterator(); ++it) {
    MenuItem entry;
    entry.id = std::stoi((*it)[1]);
    const std::string properties = (*it)[2];
    std::smatch value;
    if (std::regex_search(properties, value, std::regex(R"('label': <'([^']*)'>)"))) entry.label = value[1];
    if (std::regex_search(properties, value, std::regex(R"('type': <'([^']*)'>)"))) entry.type = value[1];
    if (std::regex_search(properties, value, std::regex(R"('toggle-state': <(\d+)>)"))) entry.toggled = std::stoi(value[1]);
    items.push_back(entry);
  }
  return items;
}

// The layout is fetched anew on each call, so polling through this function sees the menu's
// present state. The first item with the label wins.
std::optional<MenuItem> item_labelled(const std::string& path, const std::string& label) {
  for (const auto& item : menu_items(path)) {
    if (item.label == label) return item;
  }
  return std::nullopt;
}

bool toggled(const std::string& path, const std::string& label, int state) {
  const auto item = item_labelled(path, label);
  // A missing item gives false, and so does one without a check mark, because an empty optional
  // equals no number.
  return item && item->toggled == state;
}

void click(const std::string& path, int id) {
  // The values after the id are the event's name, its data (unused here, an integer variant) and a
  // timestamp of 0. The effect may come after the reply, so tests poll for it.
  gdbus({"--object-path", path, "--method", "com.canonical.dbusmenu.Event", "--", std::to_string(id), "clicked", "<0>",
         "0"});
}

class Tray : public Desktop {
 protected:
  // Starts the app, waits for its pages and its menu, and closes the main window.
  void SetUp() override {
    app_ = start();
    expect_booted(*app_);
    const auto found = wait_for_window(*app_, main_title);
    ASSERT_TRUE(found);
    main_ = *found;
    // The condition also stores the path it finds, so path_ is ready for the tests as soon as the
    // wait succeeds.
    ASSERT_TRUE(gui::eventually([&] { return !(path_ = menu_path()).empty(); })) << "no tray menu on the bus";
    ASSERT_TRUE(gui::request_close(main_));
    // Tests prove that a click reopens the window by seeing main_ viewable again, which means
    // something only once it has been seen hidden.
    ASSERT_TRUE(gui::eventually([&] { return !viewable(main_); }));
  }

  std::unique_ptr<gui::Program> app_;
  unsigned long main_ = 0;
  std::string path_;
};

TEST_F(Tray, MenuHoldsItsItemsInOrderAndEachActs) {
  const auto items = menu_items(path_);
  // The indexes used below are valid only with exactly this many items, so a wrong count ends the
  // test.
  ASSERT_EQ(items.size(), 7u);
  const std::vector<std::string> labels = {"Open Duskreel", "Get the browser extension", "Send a test notification", "",
                                           "Start at login", "", "Exit"};
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].label, labels[i]) << i;
  EXPECT_EQ(items[3].type, "separator");
  EXPECT_EQ(items[5].type, "separator");
  EXPECT_EQ(items[4].toggled, 0);

  click(path_, items[0].id);
  EXPECT_TRUE(gui::eventually([&] { return viewable(main_); })) << "Open did not bring the main window back";

  // The check mark follows launch at login: on, then off again.
  const auto autostart = config_dir() / "autostart" / "Ferrow_duskreel.desktop";
  // The ids come from the layout read at the start, so they must still name the same items after
  // the check mark has changed.
  click(path_, items[4].id);
  EXPECT_TRUE(gui::eventually([&] { return toggled(path_, "Start at login", 1); }));
  // Checked once and without polling: by the time the mark shows on, the entry must already be
  // written. The removal below is held to the same order.
  EXPECT_TRUE(std::filesystem::exists(autostart));
  click(path_, items[4].id);
  EXPECT_TRUE(gui::eventually([&] { return toggled(path_, "Start at login", 0); }));
  EXPECT_FALSE(std::filesystem::exists(autostart));

  // Exit comes last because it ends the program. The wait then proves a clean end with status 0.
  click(path_, items[6].id);
  EXPECT_EQ(app_->wait(), 0);
}

TEST_F(Tray, ExtensionItemOpensTheServicePageWithTheDefaultHandler) {
  // A browser of our own making, registered as the handler of https links for this user.
  const auto opened = config_dir() / "opened.txt";
  const auto browser = config_dir() / "browser.sh";
  std::filesystem::create_directories(config_dir());
  // The script appends each argument it is given on a line of its own, so the file shows exactly
  // what the handler was called with.
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
  // The handler is started as a program, so the script needs its execute bit.
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  const auto applications = data_dir().parent_path() / "applications";
  std::filesystem::create_directories(applications);
  // The %u in Exec is where the opened address is put. The file's name must be the one
  // mimeapps.list gives below.
  std::ofstream(applications / "test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser.string()
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
  std::ofstream(config_dir() / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\nx-scheme-handler/http=test-browser.desktop\n";

  const auto extension = item_labelled(path_, "Get the browser extension");
  ASSERT_TRUE(extension);
  click(path_, extension->id);
  std::string text;
  // Until the handler has run there is no file to open, the read fails and text stays empty, so
  // the wait goes on.
  ASSERT_TRUE(gui::eventually([&] {
    std::ifstream in(opened);
    std::getline(in, text);
    return !text.empty();
  })) << app_->err();
  EXPECT_EQ(text, "https://127.0.0.1:9/extension");
}

TEST_F(Tray, TestNotificationIsShownAndItsClickOpensMainOnItsRoute) {
  // The rest of the test asks dunst what it shows, so without its control program there is nothing
  // to check.
  if (!std::filesystem::exists("/usr/bin/dunstctl")) GTEST_SKIP() << "dunst is not installed";
  const auto test = item_labelled(path_, "Send a test notification");
  ASSERT_TRUE(test);
  click(path_, test->id);
  ASSERT_TRUE(app_->wait_for_err("toast: Duskreel")) << app_->err();
  // The count is printed as text with a line end after it, hence the comparison by prefix.
  auto displayed = [] { return test_support::run_program("/usr/bin/dunstctl", {"count", "displayed"}, {}, 10s).out; };
  ASSERT_TRUE(gui::eventually([&] { return displayed().starts_with("1"); })) << "dunst shows no notification";

  // The click is the notification's default action; it carries the route "/".
  test_support::run_program("/usr/bin/dunstctl", {"action", "0"}, {}, 10s);
  EXPECT_TRUE(gui::eventually([&] { return viewable(main_); })) << "the click did not bring the main window back";
  EXPECT_TRUE(app_->wait_for_err("page main: ferrow://localhost/index.html#/\n")) << app_->err();

  // What was shown: dunst keeps a notification in its history once it is closed.
  test_support::run_program("/usr/bin/dunstctl", {"close-all"}, {}, 10s);
  nlohmann::json shown;
  ASSERT_TRUE(gui::eventually([&] {
    // With exceptions turned off, unreadable output becomes a discarded value, which is no object,
    // so the wait simply tries again.
    const auto history = nlohmann::json::parse(
        test_support::run_program("/usr/bin/dunstctl", {"history"}, {}, 10s).out, nullptr, false);
    if (!history.is_object() || !history.contains("data") || history["data"].empty() || history["data"][0].empty())
      return false;
    // History is a list of lists, so two indexes lead to the first notification. Each of its
    // fields is an object with the value under "data".
    shown = history["data"][0][0];
    return true;
  })) << "nothing in dunst's history";
  EXPECT_EQ(shown["summary"]["data"], "Duskreel");
  EXPECT_EQ(shown["body"]["data"], "Notifications are working. Alerts will look like this.");
  EXPECT_EQ(shown["appname"]["data"], "Duskreel");
}

}  // namespace
