// browser_status and browser_open through the real headless program: user-data folders under its
// XDG_CONFIG_HOME, and a stand-in browser on its PATH that records the arguments it was started with.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/support.hpp"

using nlohmann::json;
using test_support::HeadlessApp;
using test_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Thirty-two letters from a to p, the form of a Chrome extension id. It names both the extension's
// folder and its entry in Preferences, so the two must stay the same text for the profile to count
// as having the extension.
const std::string ext_id = "aaaabbbbccccddddeeeeffffgggghhhh";

// Creates missing parent folders first, since a stream can't. The stream is a temporary, so the
// file is flushed and closed when the statement ends and the program can read it at once.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The stand-in browser: shell built-ins only, since its PATH holds nothing else.
void write_stand_in(const fs::path& program, const fs::path& record) {
  // The record is the argument count, then one argument per line, then "end": a start with no
  // arguments leaves "0" and "end". The last line tells a finished record from one still being
  // written, and the count exposes an argument that was split or dropped. Single quotes keep a
  // record path with spaces in one piece.
  write(program,
        "#!/bin/sh\n"
        "{\n"
        "  printf '%s\\n' \"$#\"\n"
        "  for arg in \"$@\"; do printf '%s\\n' \"$arg\"; done\n"
        "  printf 'end\\n'\n"
        "} > '" + record.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);
}

// Chrome with two profiles, the extension in the second; Edge's user data without its program.
void write_profiles(const fs::path& config) {
  const auto chrome = config / "google-chrome";
  // Default is the last used profile while the extension sits in Profile 1, so a mix-up of the two
  // marks shows in the answer.
  write(chrome / "Local State",
        R"({"profile":{"last_used":"Default","info_cache":{"Default":{"name":"Home"},"Profile 1":{"name":"Work"}}}})");
  fs::create_directories(chrome / "Default");
  write(chrome / "Profile 1" / "Extensions" / ext_id / "1.0.0_0" / "manifest.json",
        R"({"chrome_settings_overrides":{"search_provider":{"search_url":"https://search.example.test/s?q={searchTerms}"}}})");
  // Chrome counts install times in microseconds since 1601. Here 13344473600000000 less
  // 11644473600000000, the distance to 1970, is 1700000000000000, or 1700000000000 in the
  // milliseconds the status test expects.
  write(chrome / "Profile 1" / "Preferences",
        R"({"extensions":{"settings":{")" + ext_id + R"(":{"state":1,"first_install_time":"13344473600000000"}}}})");
  // With no Local State here, the expected answer takes the folder name "Default" as the profile's
  // name.
  fs::create_directories(config / "microsoft-edge" / "Default");
}

class browser_commands : public ::testing::Test {
 protected:
  void SetUp() override {
    write_stand_in(home / "bin" / "google-chrome-stable", record());
    write_profiles(home / "config");
    // The program runs in the home folder: anything a shell ran by mistake would leave files there.
    const auto previous = fs::current_path();
    // A child process inherits the working folder, so it is changed just for the launch and put
    // back straight after.
    fs::current_path(home.path());
    app.emplace(HeadlessApp::Options{
        .args = {},
        .env = {{"PATH", (home / "bin").string()}, {"FERROW_SERVICE_BASE", "https://search.example.test/"}},
        .home = home.path()});
    fs::current_path(previous);
    // Checked after the old folder is restored: a failed ASSERT returns at once and would
    // otherwise leave later tests in this home.
    ASSERT_TRUE(app->ready()) << app->err();
  }

  fs::path record() const { return home / "record"; }

  // The arguments the stand-in received, after its own path.
  std::vector<std::string> open_and_record(const json& args) {
    // Drops the record of an earlier call, which would otherwise satisfy the wait below at once
    // with the wrong arguments.
    fs::remove(record());
    const auto answer = app->invoke("browser_open", args);
    EXPECT_EQ(answer.status, 200) << args << " " << answer.body;
    EXPECT_EQ(answer.body, nullptr) << args;
    std::string text;
    test_support::eventually(
        [&] {
          text = test_support::read_all(record());
          return text.ends_with("end\n");
        },
        std::chrono::seconds(20));
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // For "2", two arguments and "end" there are four lines, and 4 - 2 matches the first. An
    // argument holding a line break would fail this check. An empty argument still takes a line,
    // so it can't pass for none.
    if (lines.size() < 2 || lines.back() != "end" || std::to_string(lines.size() - 2) != lines.front()) {
      ADD_FAILURE() << "no complete record for " << args << ": " << text;
      return {};
    }
    return {lines.begin() + 1, lines.end() - 1};
  }

  // Declared before the program, so it is destroyed after it: members go in reverse order, and the
  // program is gone before its home is.
  TempDir home;
  // Optional because the program may start only once SetUp has filled the home folder.
  std::optional<HeadlessApp> app;
};

TEST_F(browser_commands, StatusAnswersTheProfilesOfTheUserDataFolders) {
  // Arrays compare in order, so this also fixes the sorting: Work, with the extension, comes ahead
  // of the last used Home. Edge's profile is listed although "edge" is false, and installedAt is 0
  // where there is no extension.
  const auto want = json::parse(R"({"chrome":true,"edge":false,"profiles":[
    {"browser":"chrome","dir":"Profile 1","name":"Work","lastUsed":false,"hasExt":true,"installedAt":1700000000000},
    {"browser":"chrome","dir":"Default","name":"Home","lastUsed":true,"hasExt":false,"installedAt":0},
    {"browser":"edge","dir":"Default","name":"Default","lastUsed":true,"hasExt":false,"installedAt":0}]})");
  // The page polls; calls that overlap must not disturb one another.
  std::vector<test_support::Answer> answers(6);
  // The answers have their full size before the threads start, so each thread writes its own
  // element without a lock and no reference goes stale. They are read only after every join.
  std::vector<std::thread> callers;
  for (auto& answer : answers) callers.emplace_back([&] { answer = app->invoke("browser_status"); });
  for (auto& caller : callers) caller.join();
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, want);
  }
}

TEST_F(browser_commands, OpenStartsTheBrowserWithExactlyTheseArguments) {
  // Each ": >name" would create an empty file if a shell evaluated it. The separator, $( ) and
  // backquotes each have their own file name, so a failure tells which form got through and in
  // which argument.
  const std::string metacharacters_url = "https://example.test/a b;: >pwned-url-1;x=$(: >pwned-url-2)&y=`: >pwned-url-3`";
  const std::string metacharacters_profile = "Work 1;: >pwned-profile-1 $(: >pwned-profile-2) `: >pwned-profile-3`";
  struct Case {
    json args;
    std::vector<std::string> argv;
  };
  // A null or absent profile and an empty url add no argument at all, not an empty one. The url
  // containing "--incognito" must arrive as one plain address.
  const std::vector<Case> cases = {
      {{{"browser", "chrome"}, {"profile", "Profile 1"}, {"url", "https://search.example.test/link?code=1"}},
       {"--profile-directory=Profile 1", "https://search.example.test/link?code=1"}},
      {{{"browser", "chrome"}, {"profile", nullptr}, {"url", ""}}, {}},
      {{{"browser", "chrome"}, {"url", ""}}, {}},
      {{{"browser", "chrome"}, {"profile", "Default"}, {"url", ""}}, {"--profile-directory=Default"}},
      {{{"browser", "chrome"}, {"profile", nullptr}, {"url", "https://example.test/--incognito"}},
       {"https://example.test/--incognito"}},
      {{{"browser", "chrome"}, {"profile", metacharacters_profile}, {"url", metacharacters_url}},
       {"--profile-directory=" + metacharacters_profile, metacharacters_url}},
  };
  for (const auto& c : cases) EXPECT_EQ(open_and_record(c.args), c.argv) << c.args;
  // The names are relative, so they would appear in the program's working folder, which SetUp made
  // this home.
  for (const auto* marker : {"pwned-url-1", "pwned-url-2", "pwned-url-3", "pwned-profile-1", "pwned-profile-2",
                             "pwned-profile-3"})
    EXPECT_FALSE(fs::exists(home / marker)) << marker;
}

TEST_F(browser_commands, OpenFailuresAnswerTheirTexts) {
  // One case below expects Edge to be missing. With Edge at this path the call could start the
  // real browser.
  if (fs::exists("/opt/microsoft/msedge/msedge")) GTEST_SKIP() << "Edge is installed on this machine";
  // The profile is checked even when the url is empty, browser names are case-sensitive, and a
  // missing field gets a different text from one of the wrong type.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"browser", "chrome"}, {"profile", "Default"}, {"url", "http://example.test/"}}, "only https links"},
      {{{"browser", "chrome"}, {"profile", "--incognito"}, {"url", "https://example.test/"}}, "bad profile"},
      {{{"browser", "chrome"}, {"profile", ""}, {"url", ""}}, "bad profile"},
      {{{"browser", "chrome"}, {"profile", "../Default"}, {"url", ""}}, "bad profile"},
      {{{"browser", "edge"}, {"profile", nullptr}, {"url", ""}}, "microsoft-edge is not installed"},
      {{{"browser", "firefox"}, {"url", ""}},
       "invalid args `browser` for command `browser_open`: unknown variant `firefox`, expected `chrome` or `edge`"},
      {{{"browser", "Chrome"}, {"url", ""}},
       "invalid args `browser` for command `browser_open`: unknown variant `Chrome`, expected `chrome` or `edge`"},
      {{{"browser", 1}, {"url", ""}},
       "invalid args `browser` for command `browser_open`: invalid type: integer `1`, expected a string"},
      {{{"url", ""}}, "invalid args `browser` for command `browser_open`: missing field `browser`"},
      {{{"browser", "chrome"}, {"profile", 5}, {"url", ""}},
       "invalid args `profile` for command `browser_open`: invalid type: integer `5`, expected a string"},
      {{{"browser", "chrome"}}, "invalid args `url` for command `browser_open`: missing field `url`"},
      {{{"browser", "chrome"}, {"url", nullptr}},
       "invalid args `url` for command `browser_open`: invalid type: null, expected a string"},
  };
  for (const auto& [args, text] : cases) {
    fs::remove(record());
    const auto answer = app->invoke("browser_open", args);
    EXPECT_NE(answer.status, 200) << args;
    EXPECT_EQ(answer.body, text) << args;
  }
  EXPECT_FALSE(fs::exists(record())) << "a failed call started the browser";
}

}  // namespace
