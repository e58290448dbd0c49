// Browser inspection against user-data folders built on disk, and the fast preferences reader
// against the reference JSON reader.
#include "core/browser/browser.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "core/base/time.hpp"
#include "core/os/os.hpp"
#include "tests/support/support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ferrow_core::browser;
using nlohmann::json;
using test_support::TempDir;

// The host that detection looks for throughout these tests; matching_manifest names it.
const std::string host = "search.example.test";
// Extension ids are 32 letters from a to p. This one sorts before other_id, which
// InstalledExtensionBeforeUnpackedOne needs: there the unpacked extension comes first by id and
// must still lose.
const std::string ext_id = "aaaabbbbccccddddeeeeffffgggghhhh";
const std::string other_id = "ppppoooonnnnmmmmllllkkkkjjjjiiii";

// Makes the folders above the file first and replaces the text of a file that is already there,
// which is how the tests of kept facts change a file between two looks.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void write_program(const fs::path& path, std::string_view text = "#!/bin/sh\n") {
  write(path, text);
  // The owner's execute bit is what sets these files apart from the plain ones a search has to
  // pass over.
  fs::permissions(path, fs::perms::owner_all);
}

// The search_url is any JSON value, not just text, so that a test can also put a number there, as
// manifest(5) does.
std::string manifest(const json& search_url) {
  return json{{"name", "Search"}, {"chrome_settings_overrides", {{"search_provider", {{"search_url", search_url}}}}}}.dump();
}
const std::string matching_manifest = manifest("https://search.example.test/s?q={searchTerms}");

// Chrome's Preferences and Secure Preferences share this shape, so the tests write both files with
// it. The settings map an extension id to its entry.
std::string preferences(const json& settings) { return json{{"extensions", {{"settings", settings}}}}.dump(); }

// An installed extension: Extensions/<id>/<version>/manifest.json; answers the version folder.
fs::path install(const fs::path& profile, const std::string& id, const std::string& manifest_text = matching_manifest,
                 const std::string& version = "1.2.0_0") {
  const auto folder = profile / "Extensions" / id / version;
  write(folder / "manifest.json", manifest_text);
  return folder;
}

// The time expected where an extension has no usable install time. When the system gives none, the
// failure is recorded and -1 returned, so that the calling test can go on.
std::int64_t folder_time(const fs::path& folder) {
  const auto time = ferrow_core::platform::creation_time_ms(folder);
  EXPECT_TRUE(time.has_value());
  return time.value_or(-1);
}

// --- the service host ---

// --- finding the programs ---

struct FindCase {
  std::string label;
  std::vector<std::pair<std::string, std::string>> programs;  // folder below the temp folder, file name
  std::vector<std::string> folders;                           // made as folders, not files
  std::vector<std::string> plain_files;                       // present but not executable
  std::string search_path;                                    // "@" stands for the temp folder
  Kind kind;
  // No value means that no program may be found.
  std::optional<std::string> want;                            // below the temp folder
};

// Names are tried before folders: with "@/a:@/b", google-chrome-stable in b is taken although a,
// the earlier folder, holds google-chrome. For one and the same name the earlier folder wins, and
// the fixed install folder is asked only after PATH.
TEST(browser_find, TakesTheFirstCandidateThatIsAProgram) {
  const std::vector<FindCase> cases = {
      {"stable name", {{"bin", "google-chrome-stable"}}, {}, {}, "@/bin", Kind::chrome, "bin/google-chrome-stable"},
      {"plain name", {{"bin", "google-chrome"}}, {}, {}, "@/bin", Kind::chrome, "bin/google-chrome"},
      {"stable name before plain name, whatever the folder order",
       {{"a", "google-chrome"}, {"b", "google-chrome-stable"}}, {}, {}, "@/a:@/b", Kind::chrome,
       "b/google-chrome-stable"},
      {"first folder wins", {{"a", "microsoft-edge"}, {"b", "microsoft-edge"}}, {}, {}, "@/a:@/b", Kind::edge,
       "a/microsoft-edge"},
      {"edge stable", {{"bin", "microsoft-edge-stable"}, {"bin", "microsoft-edge"}}, {}, {}, "@/bin", Kind::edge,
       "bin/microsoft-edge-stable"},
      {"a folder is not a program", {{"b", "google-chrome"}}, {"a/google-chrome-stable"}, {}, "@/a:@/b", Kind::chrome,
       "b/google-chrome"},
      {"a file that cannot run is passed over", {{"b", "google-chrome"}}, {}, {"a/google-chrome-stable"}, "@/a:@/b",
       Kind::chrome, "b/google-chrome"},
      {"relative and empty PATH entries are ignored", {{"bin", "google-chrome"}}, {}, {}, "bin::.", Kind::chrome,
       std::nullopt},
      {"the other browser's program does not count", {{"bin", "google-chrome"}}, {}, {}, "@/bin", Kind::edge,
       std::nullopt},
      {"fixed install folder", {{"opt/google/chrome", "chrome"}}, {}, {}, "", Kind::chrome, "opt/google/chrome/chrome"},
      {"fixed install folder of edge", {{"opt/microsoft/msedge", "msedge"}}, {}, {}, "", Kind::edge,
       "opt/microsoft/msedge/msedge"},
      {"PATH before the fixed install folder", {{"opt/google/chrome", "chrome"}, {"bin", "google-chrome"}}, {}, {},
       "@/bin", Kind::chrome, "bin/google-chrome"},
      {"fixed install path that is a folder", {}, {"opt/google/chrome/chrome"}, {}, "", Kind::chrome, std::nullopt},
      {"nothing", {}, {}, {}, "", Kind::chrome, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that programs left by one case cannot be found by the next.
    TempDir dir;
    for (const auto& [folder, name] : c.programs) write_program(dir.path() / folder / name);
    for (const auto& folder : c.folders) fs::create_directories(dir.path() / folder);
    for (const auto& file : c.plain_files) write(dir.path() / file, "#!/bin/sh\n");
    std::string search_path = c.search_path;
    // Replaces each "@" in turn, as a search path such as "@/a:@/b" has more than one.
    for (auto at = search_path.find('@'); at != std::string::npos; at = search_path.find('@'))
      search_path.replace(at, 1, dir.path().string());
    // The temp folder also stands in for the root of the file system, so the fixed install folders
    // are looked for below it and a browser installed on this machine cannot change the result.
    const Places places{search_path, dir.path(), std::nullopt};
    const auto found = find_browser(c.kind, places);
    // Both sides are optional, so a case without a wanted path passes only when nothing was found.
    const auto want = c.want ? std::optional<fs::path>(dir.path() / *c.want) : std::nullopt;
    EXPECT_EQ(found, want) << c.label;
  }
}

// --- detecting the extension in one profile ---

struct EntryCase {
  std::string label;
  json entry;  // null: no settings entry at all
  bool found;
};

// Only the integer 0 as state disables; 0.0 and "0" do not. For disable_reasons it is a list with
// something in it or a positive integer: [1] and 3 disable, while [], 0, -1, 1.5 and "1" leave the
// extension enabled. A value of an unexpected type thus counts as enabled.
TEST(browser_detect, DisabledFormsOfTheSettingsEntry) {
  const std::vector<EntryCase> cases = {
      {"no settings entry", nullptr, true},
      {"enabled", {{"state", 1}}, true},
      {"state 0", {{"state", 0}}, false},
      {"state 0 as a float", {{"state", 0.0}}, true},
      {"state as text", {{"state", "0"}}, true},
      {"disable_reasons [1]", {{"state", 1}, {"disable_reasons", {1}}}, false},
      {"disable_reasons 3", {{"disable_reasons", 3}}, false},
      {"disable_reasons -1", {{"disable_reasons", -1}}, true},
      {"disable_reasons 1.5", {{"disable_reasons", 1.5}}, true},
      {"disable_reasons 0", {{"disable_reasons", 0}}, true},
      {"disable_reasons []", {{"disable_reasons", json::array()}}, true},
      {"disable_reasons as text", {{"disable_reasons", "1"}}, true},
      {"entry that is not an object", 5, true},
  };
  for (const auto& c : cases) {
    TempDir profile;
    install(profile.path(), ext_id);
    // For a null entry no file is written at all, so the first case also covers a profile without
    // Preferences.
    if (!c.entry.is_null()) write(profile / "Preferences", preferences({{ext_id, c.entry}}));
    EXPECT_EQ(detect_extension(profile.path(), host).found, c.found) << c.label;
  }
}

// Detection of a profile with kept facts, checked against a detection without them.
struct KeptLooks {
  explicit KeptLooks(const fs::path& folder) : profile(folder) {}
  // A reference, so the folder passed in has to outlive this object.
  const fs::path& profile;
  // Carried over from one look to the next; this is the state under test.
  FileFacts facts;
  bool found() {
    // The first look may answer from the kept facts and the second reads everything afresh, so
    // stale facts show as a difference even where the calling test expects nothing special.
    const bool kept = detect_extension(profile, host, &facts).found;
    EXPECT_EQ(kept, detect_extension(profile, host).found);
    return kept;
  }
};

// Facts are kept only for files and folders whose time has settled: an hour back does.
void age(const fs::path& path) {
  // Writing a file later gives it the current time again, so an aged file that is then changed
  // differs in its time from what was kept.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// Kept facts follow the files: each change of a file is seen on the next look, and a profile
// looked at with and without kept facts gives the same answer.
TEST(browser_detect, KeptFactsFollowChangedFiles) {
  TempDir profile;
  KeptLooks looks(profile.path());
  const auto found = [&] { return looks.found(); };
  EXPECT_FALSE(found());
  const auto folder = install(profile.path(), ext_id);
  EXPECT_TRUE(found());
  // Files and folders just made are too fresh for facts about them to be kept; without this the
  // looks below would read everything again and test nothing about keeping.
  for (const auto& entry : fs::recursive_directory_iterator(profile.path())) age(entry.path());
  EXPECT_TRUE(found());  // unchanged: from the kept facts
  // Preferences is a new file here. The earlier looks found none, and that absence must not be
  // held on to.
  write(profile / "Preferences", preferences({{ext_id, {{"state", 0}}}}));
  EXPECT_FALSE(found());
  // This text is exactly as long as the one before, 0 having become 1, so the size alone cannot
  // show the change.
  write(profile / "Preferences", preferences({{ext_id, {{"state", 1}}}}));
  EXPECT_TRUE(found());
  write(folder / "manifest.json", manifest("https://elsewhere.example.test/s?q={searchTerms}"));
  EXPECT_FALSE(found());
}

// A folder's listing is kept while its time is unchanged; adding or removing an extension changes it.
// Times are set an hour back so that the listings are kept at all (a fresh folder is listed again).
TEST(browser_detect, KeptFolderListingsFollowAddedAndRemovedExtensions) {
  TempDir profile;
  KeptLooks looks(profile.path());
  const auto found = [&] { return looks.found(); };
  write(profile / "Preferences", preferences({}));
  fs::create_directories(profile / "Extensions");
  // Aged while empty, so that the listing that may be kept is one without extensions, which the
  // install below has to make obsolete.
  age(profile / "Extensions");
  EXPECT_FALSE(found());

  const auto folder = install(profile.path(), ext_id);
  EXPECT_TRUE(found());
  // Installing gave all of these new times, so they are aged again before the next look can keep
  // their listings.
  for (const auto& path : {folder / "manifest.json", folder, folder.parent_path(), profile / "Extensions"}) age(path);
  EXPECT_TRUE(found());
  // Only the version folder goes and the id folder stays, so the time of Extensions does not
  // change. The listing of Extensions may still be used, but the one of the id folder must be
  // dropped.
  fs::remove_all(folder);
  EXPECT_FALSE(found());
  // A new version in the same id folder has to be seen in the same way, again without a change to
  // Extensions itself.
  install(profile.path(), ext_id, matching_manifest, "1.3.0_0");
  EXPECT_TRUE(found());
}

struct TimeCase {
  std::string label;
  // Null leaves the member out of the entry. Other values go in as they are, so a case can also
  // give a number where text belongs.
  json first_install_time;
  std::optional<std::int64_t> want;  // none: the version folder's creation time
};

// The text counts microseconds since 1601 and the result milliseconds since 1970. For
// 13344473600123999, dividing by 1000 gives 13344473600123, the last 999 being cut, and taking off
// 11644473600000 leaves 1700000000123. Only a result above 0 is used: 1 ms after 1970 counts, 1970
// itself does not. Text that is not a whole number with an optional plus falls back to the
// folder's time as well.
TEST(browser_detect, InstalledAtFromFirstInstallTimeElseTheFolder) {
  // 2023-11-14 22:13:20 UTC is 1700000000 s after 1970 and 13344473600 s after 1601.
  const std::vector<TimeCase> cases = {
      {"whole seconds", "13344473600000000", 1700000000000},
      {"microseconds are cut, not rounded", "13344473600123999", 1700000000123},
      {"leading plus", "+13344473600000000", 1700000000000},
      {"just after 1970", "11644473600001000", 1},
      {"1970 itself", "11644473600000000", std::nullopt},
      {"before 1970", "11000000000000000", std::nullopt},
      {"a number, not text", 13344473600000000ULL, std::nullopt},
      {"negative", "-13344473600000000", std::nullopt},
      {"space", " 13344473600000000", std::nullopt},
      {"fraction", "13344473600000000.5", std::nullopt},
      {"empty", "", std::nullopt},
      {"plus alone", "+", std::nullopt},
      {"beyond 64 bits", "99999999999999999999999", std::nullopt},
      {"missing", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir profile;
    const auto version = install(profile.path(), ext_id);
    // The entry is plainly enabled, so a bad install time can affect the time alone and not
    // whether the extension is found.
    json entry = {{"state", 1}};
    if (!c.first_install_time.is_null()) entry["first_install_time"] = c.first_install_time;
    write(profile / "Preferences", preferences({{ext_id, entry}}));
    const auto detection = detect_extension(profile.path(), host);
    EXPECT_TRUE(detection.found) << c.label;
    // A fallback case passes only with the exact creation time of the version folder, not merely
    // with some recent time.
    EXPECT_EQ(detection.installed_at, c.want.value_or(folder_time(version))) << c.label;
  }
}

TEST(browser_detect, FolderTimeIsTheCreationTimeOfTheVersionFolder) {
  TempDir profile;
  // Read before the folder is made, so the creation time has to lie between this and the clock
  // after the look.
  const auto before = ferrow_core::now_ms();
  const auto version = install(profile.path(), ext_id);
  const auto detection = detect_extension(profile.path(), host);
  ASSERT_TRUE(detection.found);
  // A second's slack for file systems that keep coarser times than the clock.
  EXPECT_GE(detection.installed_at, before - 1000);
  EXPECT_LE(detection.installed_at, ferrow_core::now_ms() + 1000);
  // The bounds above check the time against the clock; this one checks that it is the version
  // folder's and not that of a folder above it.
  EXPECT_EQ(detection.installed_at, folder_time(version));
}

struct ReplaceCase {
  std::string label;
  json preferences_entry;  // null: none
  json secure_entry;       // null: none
  // Text given here goes into the file unchanged, which allows a document that is not valid JSON.
  std::string preferences_text;  // when set, written instead of preferences_entry
  bool found;
  std::optional<std::int64_t> installed_at;  // none: the folder's time
};

// An entry in Secure Preferences takes the place of the whole entry with the same id. In the third
// case the install time stands only in Preferences, so it is lost and the folder's time is used.
// The broken text lacks its last brace; read leniently, its state 0 would disable the extension,
// so being found shows that the whole file was dropped.
TEST(browser_detect, SecurePreferencesEntriesReplacePreferencesEntries) {
  const std::vector<ReplaceCase> cases = {
      {"secure enables what preferences disables", {{"state", 0}}, {{"state", 1}}, "", true, std::nullopt},
      {"secure disables what preferences enables", {{"state", 1}}, {{"disable_reasons", {1}}}, "", false, {}},
      {"the whole entry is replaced, not merged",
       {{"state", 1}, {"first_install_time", "13344473600000000"}}, {{"state", 1}}, "", true, std::nullopt},
      {"secure alone", nullptr, {{"first_install_time", "13344473600000000"}}, "", true, 1700000000000},
      {"broken preferences count as absent", nullptr, nullptr, R"({"extensions":{"settings":{")" + ext_id +
       R"(":{"state":0}}})", true, std::nullopt},
      {"preferences alone", {{"state", 1}, {"first_install_time", "13344473600000000"}}, nullptr, "", true,
       1700000000000},
  };
  for (const auto& c : cases) {
    TempDir profile;
    const auto version = install(profile.path(), ext_id);
    if (!c.preferences_text.empty()) write(profile / "Preferences", c.preferences_text);
    else if (!c.preferences_entry.is_null()) write(profile / "Preferences", preferences({{ext_id, c.preferences_entry}}));
    if (!c.secure_entry.is_null()) write(profile / "Secure Preferences", preferences({{ext_id, c.secure_entry}}));
    const auto detection = detect_extension(profile.path(), host);
    EXPECT_EQ(detection.found, c.found) << c.label;
    // When nothing is found the time has to be 0, even if an entry named one.
    const auto want = c.found ? c.installed_at.value_or(folder_time(version)) : 0;
    EXPECT_EQ(detection.installed_at, want) << c.label;
  }
}

// The host has to come right after the scheme and be followed by a slash. The slash keeps out
// longer hosts that merely begin with this one, as well as a port or a query directly after it;
// the start keeps out "xsearch.example.test". Letters are compared with their case, and both http
// and https will do. A search_url outside its proper place in the manifest does not count.
TEST(browser_detect, ManifestMustNameTheHostFollowedByASlash) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {manifest("https://search.example.test/s?q={searchTerms}"), true},
      {manifest("http://search.example.test/"), true},
      {manifest("https://other.example/s?q={searchTerms}"), false},
      {manifest("https://search.example.test?q={searchTerms}"), false},
      {manifest("https://search.example.test:8443/s"), false},
      {manifest("https://search.example.test.evil.example/s"), false},
      {manifest("https://xsearch.example.test/s"), false},
      {manifest("https://SEARCH.example.test/s"), false},
      {manifest("search.example.test/s"), false},
      {manifest(5), false},
      {json{{"search_url", "https://search.example.test/s"}}.dump(), false},
      {"{\"chrome_settings_overrides\":", false},
      {"", false},
  };
  for (const auto& [text, found] : cases) {
    TempDir profile;
    install(profile.path(), ext_id, text);
    EXPECT_EQ(detect_extension(profile.path(), host).found, found) << text;
  }
}

// The second extension has no settings entry and so counts as enabled. The expected time is that
// of its own version folder, which shows which of the two was taken.
TEST(browser_detect, AnotherMatchingExtensionCountsWhenOneIsDisabled) {
  TempDir profile;
  install(profile.path(), ext_id);
  const auto other = install(profile.path(), other_id);
  write(profile / "Preferences", preferences({{ext_id, {{"state", 0}}}}));
  EXPECT_EQ(detect_extension(profile.path(), host), (Detection{true, folder_time(other)}));
}

// An entry belongs to the id, not to a version, so it disables both folders here; passing over the
// first must not make the second count.
TEST(browser_detect, EveryVersionFolderOfADisabledExtensionIsPassedOver) {
  TempDir profile;
  install(profile.path(), ext_id, matching_manifest, "1.0.0_0");
  install(profile.path(), ext_id, matching_manifest, "2.0.0_0");
  write(profile / "Preferences", preferences({{ext_id, {{"disable_reasons", 3}}}}));
  EXPECT_EQ(detect_extension(profile.path(), host), Detection{});
}

struct UnpackedCase {
  std::string label;
  // Whether the entry's "path" is the full path or only the folder's last name.
  bool absolute;
  json extra;             // more members of the entry
  bool with_manifest;
  bool found;
  std::optional<std::int64_t> installed_at;  // none: the folder's time
};

// An unpacked extension has no folder below Extensions; it is known only from the "path" of its
// settings entry. The same rules for disabling and for the install time apply to it.
TEST(browser_detect, UnpackedExtensionThroughItsPath) {
  const std::vector<UnpackedCase> cases = {
      {"enabled", true, json::object(), true, true, std::nullopt},
      {"with an install time", true, {{"first_install_time", "13344473600000000"}}, true, true, 1700000000000},
      {"disabled", true, {{"state", 0}}, true, false, {}},
      {"relative path", false, json::object(), true, false, {}},
      {"no manifest in the folder", true, json::object(), false, false, {}},
  };
  for (const auto& c : cases) {
    TempDir profile;
    // Outside the profile, so that nothing but the entry's path leads to it.
    TempDir unpacked;
    if (c.with_manifest) write(unpacked / "manifest.json", matching_manifest);
    json entry = c.extra;
    // The relative form is only the last part of the path. The folder and its manifest do exist in
    // that case, so it is the form of the path that rules the extension out.
    entry["path"] = c.absolute ? unpacked.path().string() : unpacked.path().filename().string();
    write(profile / "Secure Preferences", preferences({{ext_id, entry}}));
    const auto detection = detect_extension(profile.path(), host);
    EXPECT_EQ(detection.found, c.found) << c.label;
    if (c.found) {
      EXPECT_EQ(detection.installed_at, c.installed_at.value_or(folder_time(unpacked.path()))) << c.label;
    }
  }
}

TEST(browser_detect, InstalledExtensionBeforeUnpackedOne) {
  TempDir profile;
  TempDir unpacked;
  write(unpacked / "manifest.json", matching_manifest);
  install(profile.path(), other_id);
  // The unpacked one comes first by id and has its own time; the installed one still wins.
  write(profile / "Preferences",
        preferences({{ext_id, {{"path", unpacked.path().string()}, {"first_install_time", "13344473600000000"}}},
                     {other_id, {{"first_install_time", "13344473600001000"}}}}));
  // The two install times differ by one millisecond: 13344473600001000 gives 1700000000001 for the
  // installed extension, while the unpacked one would give 1700000000000.
  EXPECT_EQ(detect_extension(profile.path(), host), (Detection{true, 1700000000001}));
}

// The counterpart of the test above: with state 0 the installed extension drops out, and the
// result carries the unpacked one's time.
TEST(browser_detect, UnpackedCountsWhenTheInstalledOneIsDisabled) {
  TempDir profile;
  TempDir unpacked;
  write(unpacked / "manifest.json", matching_manifest);
  install(profile.path(), other_id);
  write(profile / "Preferences",
        preferences({{ext_id, {{"path", unpacked.path().string()}, {"first_install_time", "13344473600000000"}}},
                     {other_id, {{"state", 0}}}}));
  EXPECT_EQ(detect_extension(profile.path(), host), (Detection{true, 1700000000000}));
}

TEST(browser_detect, NothingInAnEmptyOrMissingProfile) {
  TempDir profile;
  EXPECT_EQ(detect_extension(profile.path(), host), Detection{});
  EXPECT_EQ(detect_extension(profile / "missing", host), Detection{});
  // Listing a file as a folder fails, and that has to end as nothing found rather than as an
  // error.
  write(profile / "Extensions", "a file where a folder belongs");
  EXPECT_EQ(detect_extension(profile.path(), host), Detection{});
}

// A fifo would block a reader, /dev/zero never ends, a huge file is no profile file: each counts
// as absent, as a damaged file does.
TEST(browser_detect, SpecialAndHugeFilesCountAsAbsent) {
  TempDir config;
  const auto data = config / "google-chrome";
  const auto profile = data / "Default";
  fs::create_directories(profile);
  // Opening a fifo for reading waits for a writer, and none comes here, so code that opened it
  // without checking would hang this test.
  ASSERT_EQ(::mkfifo((data / "Local State").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", profile / "Preferences");
  write(profile / "Secure Preferences", "");
  // The file is empty and then stretched to 64 MiB, so it is an ordinary file and only its size
  // can rule it out.
  fs::resize_file(profile / "Secure Preferences", 64u * 1024 * 1024);  // sparse: costs no disk
  const auto folder = profile / "Extensions" / ext_id / "1.0_0";
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder / "manifest.json").c_str(), 0600), 0);
  const auto unpacked = config / "unpacked";
  fs::create_directories(unpacked);
  fs::create_symlink("/dev/zero", unpacked / "manifest.json");

  EXPECT_EQ(detect_extension(profile, host), Detection{});
  const auto profiles = scan_profiles(Kind::chrome, Places{"", config.path(), config.path()}, host);
  // Local State counts as missing, so the Default folder is listed under its own name and as last
  // used, without the extension.
  EXPECT_EQ(profiles, (std::vector<BrowserProfile>{{Kind::chrome, "Default", "Default", true, false, 0}}));

  // An unpacked extension whose manifest is a device is passed over too.
  fs::remove(profile / "Preferences");
  // The link had to be removed first: writing through it would send the text to /dev/zero and
  // leave Preferences as it was. Now the file can be read and leads to the unpacked folder, whose
  // manifest is the device.
  write(profile / "Preferences", preferences({{other_id, {{"path", unpacked.string()}}}}));
  EXPECT_EQ(detect_extension(profile, host), Detection{});
}

// The file is read for the size it has when opened; kernel files, which say they are empty, to
// their end, still within the cap.
TEST(platform_read_regular_file, ReadsTheWholeFileWithinTheCap) {
  TempDir dir;
  const std::string big(70'000, 'b');  // longer than one read of the old loop's buffer
  write(dir / "empty", "");
  write(dir / "big", big);
  using ferrow_core::platform::read_regular_file;
  struct Case {
    fs::path path;
    std::size_t cap;
    std::optional<std::string> want;
  };
  for (const auto& [path, cap, want] : std::vector<Case>{
           {dir / "empty", 10, std::string()},
           {dir / "big", big.size(), big},
           {dir / "big", big.size() - 1, std::nullopt},
           {dir / "missing", 10, std::nullopt},
           {dir.path(), 1 << 20, std::nullopt},
       }) {
    EXPECT_EQ(read_regular_file(path, cap), want) << path << " cap " << cap;
  }
  // The kernel makes this text while it is read and reports a size of 0, so a reader that went by
  // the size would answer with empty text.
  const auto smaps = read_regular_file("/proc/self/smaps", 32 << 20);
  ASSERT_TRUE(smaps);
  // More than 8192 bytes and a newline at the end show that reading went on to the end and did not
  // stop after a first piece.
  EXPECT_GT(smaps->size(), 8192u);
  EXPECT_TRUE(smaps->ends_with('\n'));
  // For such files the cap can only be applied to the bytes as they arrive, as the reported size
  // gives no warning.
  EXPECT_EQ(read_regular_file("/proc/self/smaps", 100), std::nullopt);
  EXPECT_EQ(read_regular_file("/proc/self/status", 100), std::nullopt);
}

// --- profiles of one browser ---

struct Expected {
  std::string dir;
  std::string name;
  bool last_used;
};

struct ScanCase {
  std::string label;
  // Written as it stands, so that broken JSON can be given too.
  std::optional<std::string> local_state;  // none: no file
  std::vector<std::string> folders;
  std::vector<Expected> want;
};

fs::path chrome_data(const fs::path& config) { return config / "google-chrome"; }

// The profiles come from info_cache as long as it is an object with members, and those without a
// folder are dropped. Only a missing, empty or unusable info_cache leads to Default, and only if
// that folder exists. A cache whose folders are all gone therefore gives no profiles, even with
// Default on disk.
TEST(browser_profiles, ProfilesFromLocalState) {
  // The members cover a proper name, a missing one and one that is not text, where the folder's
  // name is shown instead. "Gone" gets no folder below, so it must not turn up in any result.
  const json info_cache = {{"Default", {{"name", "Person 1"}}},
                           {"Profile 1", {{"name", "Work"}}},
                           {"Profile 2", json::object()},
                           {"Profile 3", {{"name", 7}}},
                           {"Gone", {{"name", "Removed"}}}};
  // Null leaves last_used out altogether, which is different from an empty text: without it
  // Default is the last used, with "" no profile is.
  const auto state = [&](const json& last_used) {
    json out = {{"profile", {{"info_cache", info_cache}}}};
    if (!last_used.is_null()) out["profile"]["last_used"] = last_used;
    return out.dump();
  };
  const std::vector<std::string> folders = {"Default", "Profile 1", "Profile 2", "Profile 3"};
  const std::vector<ScanCase> cases = {
      {"names and last used",
       state("Profile 1"),
       folders,
       {{"Profile 1", "Work", true}, {"Default", "Person 1", false}, {"Profile 2", "Profile 2", false},
        {"Profile 3", "Profile 3", false}}},
      {"last used missing means Default",
       state(nullptr),
       folders,
       {{"Default", "Person 1", true}, {"Profile 1", "Work", false}, {"Profile 2", "Profile 2", false},
        {"Profile 3", "Profile 3", false}}},
      {"last used that is not text means Default",
       state(5),
       folders,
       {{"Default", "Person 1", true}, {"Profile 1", "Work", false}, {"Profile 2", "Profile 2", false},
        {"Profile 3", "Profile 3", false}}},
      {"an empty last used matches nothing",
       state(""),
       folders,
       {{"Default", "Person 1", false}, {"Profile 1", "Work", false}, {"Profile 2", "Profile 2", false},
        {"Profile 3", "Profile 3", false}}},
      {"Local State missing", std::nullopt, {"Default", "Profile 1"}, {{"Default", "Default", true}}},
      {"Local State broken", "{\"profile\":{\"info_cache\":", {"Default"}, {{"Default", "Default", true}}},
      {"Local State missing and no Default", std::nullopt, {"Profile 1"}, {}},
      {"empty info_cache", R"({"profile":{"info_cache":{},"last_used":"Profile 1"}})", {"Default"},
       {{"Default", "Default", false}}},
      {"info_cache not an object", R"({"profile":{"info_cache":["Profile 1"]}})", {"Default", "Profile 1"},
       {{"Default", "Default", true}}},
      {"listed folders all gone: no Default fallback", R"({"profile":{"info_cache":{"Profile 9":{}}}})", {"Default"},
       {}},
      {"names that leave the user-data folder are passed over",
       R"({"profile":{"info_cache":{"..":{},"../google-chrome":{},"Default":{}}}})", {"Default"},
       {{"Default", "Default", true}}},
  };
  for (const auto& c : cases) {
    TempDir config;
    const auto data = chrome_data(config.path());
    // The user-data folder is made even when the case has no Local State, so that only the file is
    // missing.
    fs::create_directories(data);
    if (c.local_state) write(data / "Local State", *c.local_state);
    for (const auto& folder : c.folders) fs::create_directories(data / folder);
    const auto profiles = scan_profiles(Kind::chrome, Places{"", config.path(), config.path()}, host);
    std::vector<BrowserProfile> want;
    // No extension is installed here, so the last two members are false and 0 for each profile.
    for (const auto& e : c.want) want.push_back({Kind::chrome, e.dir, e.name, e.last_used, false, 0});
    EXPECT_EQ(profiles, want) << c.label;
  }
}

// Profiles with the extension come first, even before the last used one. Names are compared as
// text, so "Profile 10" stands before "Profile 3".
TEST(browser_profiles, ExtensionFirstThenLastUsedThenFolderName) {
  TempDir config;
  const auto data = chrome_data(config.path());
  json cache = json::object();
  for (const auto* dir : {"Default", "Profile 1", "Profile 10", "Profile 2", "Profile 3"}) {
    fs::create_directories(data / dir);
    cache[dir] = {{"name", std::string("N ") + dir}};
  }
  write(data / "Local State", json{{"profile", {{"info_cache", cache}, {"last_used", "Default"}}}}.dump());
  install(data / "Profile 3", ext_id);
  // Gives this profile a known install time, so its expected value can be written as a number.
  write(data / "Profile 3" / "Preferences", preferences({{ext_id, {{"first_install_time", "13344473600000000"}}}}));
  // The version folder inside Profile 10. That profile has no Preferences, so its time has to come
  // from this folder.
  const auto in_two = install(data / "Profile 10", other_id);

  const auto profiles = scan_profiles(Kind::chrome, Places{"", config.path(), config.path()}, host);
  const std::vector<BrowserProfile> want = {
      {Kind::chrome, "Profile 10", "N Profile 10", false, true, folder_time(in_two)},
      {Kind::chrome, "Profile 3", "N Profile 3", false, true, 1700000000000},
      {Kind::chrome, "Default", "N Default", true, false, 0},
      {Kind::chrome, "Profile 1", "N Profile 1", false, false, 0},
      {Kind::chrome, "Profile 2", "N Profile 2", false, false, 0},
  };
  EXPECT_EQ(profiles, want);
}

// Without a configuration folder there is nowhere to look, and the root of the file system given
// here must not be searched in its place.
TEST(browser_profiles, NoConfigurationFolderMeansNoProfiles) {
  EXPECT_TRUE(scan_profiles(Kind::chrome, Places{"", "/", std::nullopt}, host).empty());
}

// --- the whole status ---

TEST(browser_status, EdgeProfilesListedWithoutEdgeInstalled) {
  TempDir dir;
  write_program(dir / "bin" / "google-chrome");
  const auto config = dir / "config";
  // Chrome gets no Local State, so its one profile comes from the Default fallback.
  fs::create_directories(config / "google-chrome" / "Default");
  fs::create_directories(config / "microsoft-edge" / "Default");
  fs::create_directories(config / "microsoft-edge" / "Profile 1");
  write(config / "microsoft-edge" / "Local State",
        R"({"profile":{"info_cache":{"Default":{"name":"Edge one"},"Profile 1":{"name":"Edge two"}},"last_used":"Profile 1"}})");
  install(config / "microsoft-edge" / "Default", ext_id);
  write(config / "microsoft-edge" / "Default" / "Preferences",
        preferences({{ext_id, {{"first_install_time", "13344473600000000"}}}}));

  const auto status = browser_status(Places{(dir / "bin").string(), dir.path(), config}, host);
  EXPECT_TRUE(status.chrome);
  EXPECT_FALSE(status.edge);
  const std::vector<BrowserProfile> want = {
      {Kind::chrome, "Default", "Default", true, false, 0},
      {Kind::edge, "Default", "Edge one", false, true, 1700000000000},
      {Kind::edge, "Profile 1", "Edge two", true, false, 0},
  };
  EXPECT_EQ(status.profiles, want);
  // The text is compared and not the value, so the order of the members is checked too: "name"
  // stands before "lastUsed", which a plain nlohmann object, sorting its keys, would turn round.
  EXPECT_EQ(status.to_json().dump(),
            R"({"chrome":true,"edge":false,"profiles":[)"
            R"({"browser":"chrome","dir":"Default","name":"Default","lastUsed":true,"hasExt":false,"installedAt":0},)"
            R"({"browser":"edge","dir":"Default","name":"Edge one","lastUsed":false,"hasExt":true,"installedAt":1700000000000},)"
            R"({"browser":"edge","dir":"Profile 1","name":"Edge two","lastUsed":true,"hasExt":false,"installedAt":0}]})");
}

// --- opening ---

struct OpenCase {
  std::string label;
  Kind kind;
  // No value asks for no particular profile and passes the profile check; an empty text is a bad
  // profile.
  std::optional<std::string> profile;
  // Empty means no link, which passes the link check; the cases about profiles use it to get past
  // that step.
  std::string url;
  std::string error;
};

// The checks run in a fixed order: link, profile, program, start. "-x" with a file link is refused
// for the link, and "-x" for Edge, which is not installed, for the profile. Each case ends in an
// error, so no browser is started.
TEST(browser_open, ChecksInOrder) {
  TempDir dir;
  // A program file that the system cannot start: no "#!" line, not a binary.
  write_program(dir / "chrome-bin" / "google-chrome", "this is not a program\n");
  // The expected message is taken from the system, so the test does not depend on its wording.
  const std::string cannot_start = std::strerror(ENOEXEC);
  // The case with a NUL gives its length, 7 + 1 + 11 = 19, as text made from the bare literal
  // would end at "Default" and be a good profile.
  const std::vector<OpenCase> cases = {
      {"http link", Kind::chrome, "Default", "http://example.test/", "only https links"},
      {"scheme in capitals", Kind::chrome, "Default", "HTTPS://example.test/", "only https links"},
      {"no scheme", Kind::chrome, std::nullopt, "example.test", "only https links"},
      {"link checked before profile", Kind::chrome, "-x", "file:///etc/passwd", "only https links"},
      {"profile that is an option", Kind::chrome, "-incognito", "https://example.test/", "bad profile"},
      {"empty profile", Kind::chrome, "", "", "bad profile"},
      {"profile with a quote", Kind::chrome, "Pro\"file", "", "bad profile"},
      {"profile with a slash", Kind::chrome, "../Profile", "", "bad profile"},
      {"profile with a backslash", Kind::chrome, "Pro\\file", "", "bad profile"},
      {"profile with a NUL", Kind::chrome, std::string("Default\0--incognito", 19), "", "bad profile"},
      {"profile checked before the program", Kind::edge, "-x", "", "bad profile"},
      {"edge not installed", Kind::edge, "Default", "https://example.test/", "microsoft-edge is not installed"},
      {"program that cannot start", Kind::chrome, std::nullopt, "", cannot_start},
  };
  const Places places{(dir / "chrome-bin").string(), dir.path(), std::nullopt};
  for (const auto& c : cases) {
    const auto opened = browser_open(c.kind, c.profile, c.url, places);
    // This has to stop the test, as there is an error to read only when opening failed.
    ASSERT_FALSE(opened) << c.label;
    EXPECT_EQ(opened.error(), c.error) << c.label;
  }
  // With an empty PATH and no fixed install folder, the same call that got as far as starting the
  // program above ends one step earlier.
  EXPECT_EQ(browser_open(Kind::chrome, std::nullopt, "", Places{"", dir.path(), std::nullopt}).error(),
            "google-chrome is not installed");
}

// --- the preferences reader ---

// The reader must accept what the reference reader accepts and find the same members.
void expect_same_as_reference(const std::string& text) {
  const auto fast = read_extension_settings(text);
  // With exceptions off, a text that is not JSON gives a discarded value, which stands for
  // refused.
  const auto reference = json::parse(text, nullptr, false);
  ASSERT_EQ(fast.has_value(), !reference.is_discarded()) << text;
  if (!fast) return;
  ExtensionSettings want;
  const json::json_pointer pointer("/extensions/settings");
  // Each level is checked before it is entered, because looking up a missing member of a constant
  // value is not allowed.
  if (reference.is_object() && reference.contains("extensions") && reference["extensions"].is_object() &&
      reference["extensions"].contains("settings") && reference[pointer].is_object()) {
    for (const auto& item : reference[pointer].items()) {
      const auto& entry = item.value();
      // An entry that is not an object still gets its key in the table, with four null members:
      // {"a":5} gives "a" with nothing known about it.
      auto member = [&](const char* key) { return entry.is_object() && entry.contains(key) ? entry[key] : json(); };
      want[item.key()] = {member("state"), member("disable_reasons"), member("first_install_time"), member("path")};
    }
  }
  EXPECT_EQ(*fast, want) << text;
}

// Repeated members are settled by the last one: a second "a" with only a path drops the first
// one's state, and a second "extensions" without settings leaves the table empty. Numbers have to
// fit a double, so 1e400 and 400 nines are refused, while 1 with 307 zeros is accepted and 1e-400
// becomes 0. Lone surrogates, overlong or cut UTF-8 and raw control characters in a string make
// the whole text invalid, even outside the settings.
TEST(browser_settings_reader, AgreesWithTheReferenceReader) {
  const std::vector<std::string> cases = {
      R"({"extensions":{"settings":{"a":{"state":0,"path":"/x","disable_reasons":[1,2],"first_install_time":"13"}}}})",
      R"( {"extensions" : {"settings" : {"a" : {"state" : 1 } } } } )",
      "\xEF\xBB\xBF{\"extensions\":{\"settings\":{\"a\":{}}}}",
      R"({"extensions":{"settings":{"a":{"state":0},"a":{"path":"/y"}}}})",
      R"({"extensions":{"settings":{"a":{"state":0}}},"extensions":{"other":1}})",
      R"({"extensions":{"settings":{"a":{"state":0}},"settings":5}})",
      R"({"extensions":{"settings":{"a":5,"b":[1],"c":null}}})",
      R"({"ext\u0065nsions":{"sett\u0069ngs":{"\u0061\ud83d\ude00":{"st\u0061te":0}}}})",
      R"({"extensions":{"settings":{"a":{"state":0,"state":-0,"path":"\/abs\/\u00e9"}}}})",
      R"({"extensions":[{"settings":{}}]})",
      R"([{"extensions":{"settings":{"a":{}}}}])",
      R"({"extensions":{"settings":{"a":{"state":1e400}}}})",
      R"({"a":-1e400})",
      R"({"a":1e-400})",
      R"({"a":0.00000000000000000001e310})",
      R"({"a":)" + std::string(400, '9') + "}",
      R"({"a":1)" + std::string(307, '0') + "}",
      R"({"a":"\ud800"})",
      R"({"a":"\udc00"})",
      R"({"a":"\ud800\u0041"})",
      "{\"a\":\"\xed\xa0\x80\"}",
      "{\"a\":\"\xc0\xaf\"}",
      "{\"a\":\"\xf4\x90\x80\x80\"}",
      "{\"a\":\"\xe2\x82\"}",
      "{\"a\":\"\xe2\x82\xac\xf0\x9f\x98\x80\"}",
      "{\"a\":\"tab\there\"}",
      std::string("{\"a\":\"nul\0here\"}", 15),
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":-})",
      R"({"a":.5})",
      R"({"a":1E+2,"b":-0.5e-3})",
      R"({"a":[1,]})",
      R"({"a":1,})",
      R"({"a" 1})",
      R"({"a":tru})",
      R"({"a":nulll})",
      R"({} {})",
      R"({})",
      R"(5)",
      R"("text")",
      "",
      "   ",
      R"({"a":"\x"})",
      R"({"a":"\u12G4"})",
      R"({"a":"long string with \"escapes\" and \\ and \/ and more than sixteen bytes of text"})",
  };
  for (const auto& text : cases) expect_same_as_reference(text);
}

// Small random damage to a valid text gives many that are only just wrong, or still right, which
// is where two readers are most likely to differ.
TEST(browser_settings_reader, AgreesWithTheReferenceReaderOnDamagedTexts) {
  const std::string base =
      R"({"browser":{"n":[1.5e3,-0,true,false,null,{}]},"extensions":{"settings":{"ab\u0063":{"state":0,)"
      R"("disable_reasons":[1],"first_install_time":"13344473600000000","path":"/opt/x","manifest":{"name":"A long )"
      "name \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 with text\"}},\"def\":{\"state\":1,\"path\":\"rel/1.0_0\"}}}}";
  // Made of characters that carry meaning in JSON, such as brackets, quotes, escapes and parts of
  // numbers, together with single bytes of multi-byte characters and a control character.
  const std::string alphabet = "{}[]\",:\\u0e1-+. tfnr\x80\xc3\xed\xf0\xbf\x01";
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    std::string text = base;
    // One to three edits; the check for an empty text keeps the modulo below from dividing by
    // zero.
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0 && !text.empty(); --edits) {
      const auto at = random() % text.size();
      const char c = alphabet[random() % alphabet.size()];
      // Replaces, inserts or removes one byte. As bytes and not characters are touched, a
      // multi-byte character can be cut in the middle.
      switch (random() % 3) {
        case 0: text[at] = c; break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: text.erase(at, 1);
      }
    }
    expect_same_as_reference(text);
    // The helper's own ASSERT leaves only the helper, so the loop has to stop itself; otherwise
    // one fault could be reported thousands of times.
    if (HasFailure()) return;
  }
}

// A reader that called itself for each of the 200,000 brackets would run out of stack. The nest
// lies outside the settings, so this also covers the parts that are merely skipped.
TEST(browser_settings_reader, DeepNestingIsReadWithoutRecursion) {
  const std::string deep = R"({"extensions":{"settings":{"a":{"state":0}}},"x":)" + std::string(200000, '[') +
                           std::string(200000, ']') + "}";
  const auto table = read_extension_settings(deep);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->at("a").state, 0);
  // Cuts the last "]" and the "}" and puts the brace back, which leaves one bracket open. Refusing
  // this shows that the depth is really counted while skipping.
  EXPECT_FALSE(read_extension_settings(deep.substr(0, deep.size() - 2) + "}"));
}

// --- the manifest reader ---

TEST(browser_manifest_reader, FindsWhatTheReferenceReaderFinds) {
  const auto reference = [](const std::string& text) -> std::optional<std::string> {
    const auto document = json::parse(text, nullptr, false);
    const json::json_pointer pointer("/chrome_settings_overrides/search_provider/search_url");
    // A path that breaks off anywhere, at a missing member or at a value that is not an object,
    // gives no value instead of an error.
    if (document.is_discarded() || !document.is_object() || !document.contains(pointer)) return std::nullopt;
    const auto& url = document[pointer];
    return url.is_string() ? std::optional(url.get<std::string>()) : std::nullopt;
  };
  // The last of repeated members decides here too, even when it has no usable link: "a" followed
  // by 5, or by an empty search_provider, gives nothing, and the earlier "a" must not survive. The
  // whole text has to be valid, so damage after the link, such as 01 or a stray x, also gives
  // nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"name":"A","chrome_settings_overrides":{"search_provider":{"search_url":"https://s/?q={searchTerms}"}}})",
       "https://s/?q={searchTerms}"},
      {R"({"chrome_settings_overrides":{"search_provider":{"search_url":"https:\/\/s\u002f"}}})", "https://s/"},
      {R"({"chrome_settings_overrides":{"search_provider":{"search_url":"a","search_url":"b"}}})", "b"},
      {R"({"chrome_settings_overrides":{"search_provider":{"search_url":"a","search_url":5}}})", std::nullopt},
      {R"({"chrome_settings_overrides":{"search_provider":{"search_url":"a"},"search_provider":{}}})", std::nullopt},
      {R"({"chrome_settings_overrides":{"search_provider":{"search_url":"a"}},"chrome_settings_overrides":1})",
       std::nullopt},
      {R"({"chrome_settings_overrides":1,"chrome_settings_overrides":{"search_provider":{"search_url":"a"}}})", "a"},
      {R"({"chrome_settings_overrides":{"search_provider":["search_url","a"]}})", std::nullopt},
      {R"([{"chrome_settings_overrides":{"search_provider":{"search_url":"a"}}}])", std::nullopt},
      {R"({"chrome_settings_overrides":{"search_provider":{"search_url":"a"}}} x)", std::nullopt},
      {R"({"chrome_settings_overrides":{"search_provider":{"search_url":"a"}},"bad":01})", std::nullopt},
      {"{\"chrome_settings_overrides\":{\"search_provider\":{\"search_url\":\"\xc0\xaf\"}}}", std::nullopt},
      {"\xEF\xBB\xBF{\"chrome_settings_overrides\":{\"search_provider\":{\"search_url\":\"a\"}}}", "a"},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    // The answer is compared with the written one and then with the reference reader's, so a
    // mistake in the table itself would show as well.
    EXPECT_EQ(read_search_url(text), want) << text;
    EXPECT_EQ(read_search_url(text), reference(text)) << text;
  }
  // A text nested past the program's bound is refused, as every JSON text from outside is.
  const std::string deep = R"({"chrome_settings_overrides":{"search_provider":{"search_url":"a"}},"x":)" +
                           std::string(300, '[') + std::string(300, ']') + "}";
  // The reference reader would find "a" in this text, so it is checked only against the fixed
  // answer.
  EXPECT_EQ(read_search_url(deep), std::nullopt);
  // The length is given because text made from the bare literal would end at the NUL and test an
  // unfinished string instead.
  EXPECT_EQ(read_search_url(std::string("{\"a\":\"\0\"}", 9)), std::nullopt);
}

}  // namespace
