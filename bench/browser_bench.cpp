// browser_status over 20 Chrome profiles whose "Preferences" files are 16 KB (a usual profile) or
// 1 MB (a long-used one), against reading every file it reads (the floor of a scan); and the page's
// polling, which remembers what unchanged files said, against the stat of every file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "core/browser/browser.hpp"
#include "core/os/os.hpp"
#include "tests/support/support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ferrow_core::browser;
using nlohmann::ordered_json;

constexpr int profile_count = 20;
const std::string host = "search.example.test";

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string extension_id(int n) {
  std::string id;
  for (int i = 0; i < 32; ++i) id += static_cast<char>('a' + (n * 7 + i * 13 + (n >> 2) * i) % 16);
  return id;
}

// Like a used profile: extension entries and a site-engagement table, grown to about `size` bytes
// (a long-used profile at 1 MB has many more extensions).
std::string preferences_text(int profile, std::size_t size) {
  const int extensions = size >= (1 << 20) ? 60 : 6;
  ordered_json settings = ordered_json::object();
  for (int n = 0; n < extensions; ++n) {
    ordered_json manifest = {{"name", fmt::format("Extension {} of profile {}", n, profile)},
                             {"version", fmt::format("1.{}.0", n)},
                             {"description", std::string(180, 'd')},
                             {"permissions", {"storage", "tabs", "alarms", "https://*.example.org/*"}},
                             {"content_scripts", ordered_json::array()}};
    for (int k = 0; k < 6; ++k)
      manifest["content_scripts"].push_back({{"matches", {"https://*/*"}}, {"js", {fmt::format("content/{}.js", k)}}});
    const bool component = n % 10 == 0;
    settings[extension_id(n)] = {
        {"active_permissions", {{"api", {"storage", "tabs"}}, {"explicit_host", {"https://*.example.org/*"}}}},
        {"creation_flags", 38},
        {"first_install_time", fmt::format("{}", 13300000000000000LL + n * 1000003LL)},
        {"from_webstore", !component},
        {"location", component ? 5 : 1},
        {"manifest", manifest},
        {"path", component ? fmt::format("/opt/google/chrome/resources/ext{}", n) : extension_id(n) + "/1.0_0"},
        {"state", 1},
        {"disable_reasons", ordered_json::array()},
        {"was_installed_by_default", false}};
  }
  ordered_json doc = {{"browser", {{"window_placement", {{"bottom", 1000}, {"left", 10}, {"maximized", false}}}}},
                      {"extensions", {{"settings", settings}, {"alerts", {{"initialized", true}}}}},
                      {"profile", {{"name", fmt::format("Person {}", profile)}}}};
  auto& engagement = doc["profile"]["content_settings"]["exceptions"]["site_engagement"];
  engagement = ordered_json::object();
  const int step = size >= (1 << 20) ? 200 : 5;
  for (int n = 0; doc.dump().size() < size; n += step) {
    for (int k = n; k < n + step; ++k)
      engagement[fmt::format("https://www.site{}.example.org:443,*", k)] = {
          {"last_modified", fmt::format("{}", 13340000000000000LL + k)},
          {"setting",
           {{"lastEngagementTime", 1.334e16 + k * 1.5}, {"lastShortcutLaunchTime", 0.0},
            {"pointsAddedToday", 4.5}, {"rawScore", 12.345678 + k}}}};
  }
  return doc.dump();
}

struct Fixture {
  test_support::TempDir dir;
  Places places;
  std::vector<fs::path> preferences;
  std::vector<fs::path> files;    // every file browser_status reads
  std::vector<fs::path> folders;  // every folder it lists: each profile's extensions and their ids

  explicit Fixture(std::size_t size) {
    const auto data = dir / "config" / "google-chrome";
    ordered_json cache = ordered_json::object();
    const std::string maker_id(32, 'm');
    for (int p = 0; p < profile_count; ++p) {
      const auto name = p == 0 ? std::string("Default") : fmt::format("Profile {}", p);
      cache[name] = {{"name", fmt::format("Person {}", p)}};
      const auto profile = data / name;
      preferences.push_back(profile / "Preferences");
      write(profile / "Preferences", preferences_text(p, size));
      ordered_json secure = {{"extensions", {{"settings", ordered_json::object()}}}, {"protection", {{"macs", ordered_json::object()}}}};
      for (int n = 0; n < 40; ++n) secure["protection"]["macs"][fmt::format("pref{}", n)] = std::string(64, 'A');
      // Three installed extensions in each profile; the maker's in two of them.
      for (int n = 1; n <= 3; ++n)
        write(profile / "Extensions" / extension_id(n) / "1.0_0" / "manifest.json",
              ordered_json{{"name", "Other"}, {"description", std::string(1500, 'x')}}.dump());
      if (p == 7 || p == 13) {
        write(profile / "Extensions" / maker_id / "2.0.0_0" / "manifest.json",
              R"({"chrome_settings_overrides":{"search_provider":{"search_url":"https://search.example.test/s?q={searchTerms}"}}})");
        secure["extensions"]["settings"][maker_id] = {{"state", 1}, {"first_install_time", "13344473600000000"}};
      }
      write(profile / "Secure Preferences", secure.dump());
    }
    write(data / "Local State", ordered_json{{"profile", {{"info_cache", cache}, {"last_used", "Profile 3"}}}}.dump());
    places = Places{"", dir.path(), dir / "config"};
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
      const auto& path = entry.path();
      if (entry.is_regular_file()) files.push_back(path);
      if (entry.is_directory() && (path.filename() == "Extensions" || path.parent_path().filename() == "Extensions"))
        folders.push_back(path);
    }
    // As a profile in use looks between writes: nothing changed in the last second (what changed
    // that recently is read again, as its time cannot tell a later change yet).
    const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::recursive_directory_iterator(data)) fs::last_write_time(entry.path(), an_hour_ago);
    fs::last_write_time(data, an_hour_ago);
  }
};

Fixture& fixture(std::size_t size) {
  static std::map<std::size_t, std::unique_ptr<Fixture>> made;
  auto& slot = made[size];
  if (!slot) slot = std::make_unique<Fixture>(size);
  return *slot;
}

bool scanned_as_expected(const BrowserStatus& status) {
  const auto with_ext = std::count_if(status.profiles.begin(), status.profiles.end(), [](const auto& p) { return p.has_ext; });
  return status.profiles.size() == profile_count && with_ext == 2;
}

// A scan with nothing remembered: every profile file read and parsed.
void BrowserStatusScan(benchmark::State& state) {
  auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  if (!scanned_as_expected(browser_status(f.places, host))) {
    state.SkipWithError("the fixture was not scanned as expected");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(browser_status(f.places, host));
}
BENCHMARK(BrowserStatusScan)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

std::size_t read_every_file(const Fixture& f) {
  std::size_t total = 0;
  for (const auto& path : f.files) {
    std::ifstream in(path, std::ios::binary);
    std::string text(fs::file_size(path), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    total += static_cast<std::size_t>(in.gcount());
    benchmark::DoNotOptimize(text.data());
  }
  return total;
}

// The floor of a scan: the same files read whole, and nothing else.
void ReadEveryFile(benchmark::State& state) {
  auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(read_every_file(f));
}
BENCHMARK(ReadEveryFile)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The floor of the scan as it must go: extensions are found by listing folders, so the folders it
// lists are listed too, in the fewest system calls (open, read the entries to the end, close).
void ReadEveryFileAndListEveryFolder(benchmark::State& state) {
  auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::size_t entries = 0;
    for (const auto& folder : f.folders) entries += ferrow_core::platform::folder_entries(folder).size();
    benchmark::DoNotOptimize(entries + read_every_file(f));
  }
}
BENCHMARK(ReadEveryFileAndListEveryFolder)->Arg(16 << 10)->Unit(benchmark::kMillisecond);

// The page's polling: the same status asked again while no file changed.
void BrowserStatusPolling(benchmark::State& state) {
  auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  FileFacts facts;
  if (!scanned_as_expected(browser_status(f.places, host, &facts))) {
    state.SkipWithError("the fixture was not scanned as expected");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(browser_status(f.places, host, &facts));
}
BENCHMARK(BrowserStatusPolling)->Arg(16 << 10)->Unit(benchmark::kMillisecond);

// Its floor: the size and modification time of every file it reads.
void StatEveryFile(benchmark::State& state) {
  auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (const auto& path : f.files) {
      std::error_code error;
      benchmark::DoNotOptimize(fs::file_size(path, error));
      benchmark::DoNotOptimize(fs::last_write_time(path, error));
    }
  }
}
BENCHMARK(StatEveryFile)->Arg(16 << 10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
