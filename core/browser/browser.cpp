#include "core/browser/browser.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "core/base/json.hpp"
#include "core/browser/json_reader.hpp"
#include "core/os/os.hpp"

namespace ferrow_core {
namespace browser {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// How each kind is realised on this platform.
struct KindInfo {
  std::string_view name;                   // the JSON form
  std::string_view program;                // how texts name the program
  std::array<std::string_view, 2> commands;  // looked up on PATH, in this order
  std::string_view install_path;           // the fixed install location, below the root
  std::string_view user_data;              // the user-data folder, below the configuration folder
};

constexpr KindInfo chrome_info{"chrome", "google-chrome", {"google-chrome-stable", "google-chrome"},
                               "opt/google/chrome/chrome", "google-chrome"};
constexpr KindInfo edge_info{"edge", "microsoft-edge", {"microsoft-edge-stable", "microsoft-edge"},
                             "opt/microsoft/msedge/msedge", "microsoft-edge"};

const KindInfo& info(Kind kind) { return kind == Kind::chrome ? chrome_info : edge_info; }

// A file's text as JSON; discarded when it is missing, unreadable or not JSON.
json learn_json(const std::optional<std::string>& text) {
  if (!text) return json(json::value_t::discarded);
  return parse_json(*text).value_or(json(json::value_t::discarded));
}

// A fact of one file, through the facts kept so far when there are any; a fifo or a device is
// never read.
template <typename Fact>
std::shared_ptr<const Fact> fact_of(FileFacts* facts, const fs::path& path,
                                    Fact (*learn)(const std::optional<std::string>&)) {
  if (facts) return facts->of(path, learn);
  return std::make_shared<const Fact>(learn(platform::read_regular_file(path, max_profile_file_bytes)));
}

// The value at a path of object members, or null when some step is not an object member.
const json* member_at(const json& value, std::initializer_list<std::string_view> keys) {
  const json* at = &value;
  for (auto key : keys) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

std::shared_ptr<const std::vector<fs::path>> list_folder(FileFacts* facts, const fs::path& folder) {
  if (facts) return facts->listing(folder);
  return std::make_shared<const std::vector<fs::path>>(platform::folder_entries(folder));
}

// Whether a stamp is old enough that a change made after it gets a later time. File times come from a
// coarse clock: an entry added in the same tick as the listing leaves the folder's time unchanged.
bool settled(const platform::FileStamp& stamp) {
  constexpr std::int64_t settle_ns = 1'000'000'000;
  const auto now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return now_ns - stamp.modified_ns > settle_ns;
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// A profile folder name from "Local State" must name a folder right inside the user-data folder.
bool plain_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// --- extension detection ---

bool disabled(const ExtensionEntry& entry) {
  if (entry.state.is_number_integer() && entry.state.get<std::int64_t>() == 0) return true;
  const auto& reasons = entry.disable_reasons;
  if (reasons.is_array()) return !reasons.empty();
  if (reasons.is_number_unsigned()) return reasons.get<std::uint64_t>() != 0;
  if (reasons.is_number_integer()) return reasons.get<std::int64_t>() > 0;
  return false;
}

// `first_install_time` counts microseconds since 1601-01-01 UTC in decimal text.
std::optional<std::int64_t> install_time(const ExtensionEntry& entry) {
  constexpr std::uint64_t epoch_1970_us = 11644473600000000ULL;
  if (!entry.first_install_time.is_string()) return std::nullopt;
  std::string_view text = entry.first_install_time.get_ref<const std::string&>();
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{}) return std::nullopt;
  if (value <= epoch_1970_us) return std::nullopt;
  // Whole milliseconds first, then the epoch shift: no floating point, no rounding.
  return static_cast<std::int64_t>(value / 1000) - static_cast<std::int64_t>(epoch_1970_us / 1000);
}

std::int64_t installed_at(const ExtensionEntry* entry, const fs::path& folder) {
  if (entry) {
    if (auto time = install_time(*entry)) return *time;
  }
  return platform::creation_time_ms(folder).value_or(0);
}

std::optional<std::string> learn_search_url(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return read_search_url(*text);
}

bool manifest_matches(FileFacts* facts, const fs::path& folder, std::string_view needle) {
  const auto url = fact_of(facts, folder / "manifest.json", learn_search_url);
  return *url && (*url)->find(needle) != std::string::npos;
}

std::optional<ExtensionSettings> learn_settings(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return read_extension_settings(*text);
}

// "Preferences" and then "Secure Preferences": an entry of the second replaces the first's.
ExtensionSettings settings_table(FileFacts* facts, const fs::path& profile_dir) {
  ExtensionSettings table;
  for (const char* file : {"Preferences", "Secure Preferences"}) {
    const auto entries = fact_of(facts, profile_dir / file, learn_settings);
    if (!*entries) continue;
    for (const auto& [id, entry] : **entries) table.insert_or_assign(id, entry);
  }
  return table;
}

std::optional<Detection> installed_extension(FileFacts* facts, const fs::path& profile_dir,
                                             const ExtensionSettings& table, std::string_view needle) {
  const auto id_folders = list_folder(facts, profile_dir / "Extensions");
  for (const auto& id_folder : *id_folders) {
    const auto it = table.find(id_folder.filename().string());
    const ExtensionEntry* entry = it == table.end() ? nullptr : &it->second;
    const auto version_folders = list_folder(facts, id_folder);
    for (const auto& version_folder : *version_folders) {
      if (!manifest_matches(facts, version_folder, needle)) continue;
      if (entry && disabled(*entry)) continue;
      return Detection{true, installed_at(entry, version_folder)};
    }
  }
  return std::nullopt;
}

std::optional<Detection> unpacked_extension(FileFacts* facts, const ExtensionSettings& table,
                                            std::string_view needle) {
  for (const auto& [id, entry] : table) {
    if (!entry.path.is_string()) continue;
    const fs::path folder(entry.path.get_ref<const std::string&>());
    if (!folder.is_absolute() || !manifest_matches(facts, folder, needle) || disabled(entry)) continue;
    return Detection{true, installed_at(&entry, folder)};
  }
  return std::nullopt;
}

BrowserProfile make_profile(FileFacts* facts, Kind kind, const fs::path& user_data, const std::string& dir,
                            const json& local_state, const std::string& last_used, std::string_view host) {
  BrowserProfile profile;
  profile.browser = kind;
  profile.dir = dir;
  const json* name = member_at(local_state, {"profile", "info_cache", dir, "name"});
  profile.name = name && name->is_string() ? name->get<std::string>() : dir;
  profile.last_used = dir == last_used;
  const auto detection = detect_extension(user_data / dir, host, facts);
  profile.has_ext = detection.found;
  profile.installed_at = detection.installed_at;
  return profile;
}

// The profile folders that "Local State" lists, else "Default" when that folder exists.
std::vector<std::string> profile_folders(const json& local_state, const fs::path& user_data) {
  std::vector<std::string> out;
  const json* cache = member_at(local_state, {"profile", "info_cache"});
  if (cache && cache->is_object() && !cache->empty()) {
    for (const auto& [dir, entry] : cache->items()) out.push_back(dir);  // ascending byte order
  } else if (is_folder(user_data / "Default")) {
    out.push_back("Default");
  }
  return out;
}

}  // namespace

std::shared_ptr<const void> FileFacts::find(const std::string& key, const platform::FileStamp& stamp) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(key);
  return it != entries_.end() && it->second.stamp == stamp ? it->second.fact : nullptr;
}

void FileFacts::keep(const std::string& key, const platform::FileStamp& stamp, std::shared_ptr<const void> fact) {
  if (!settled(stamp)) return;
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(key, Entry{stamp, std::move(fact)});
}

std::shared_ptr<const std::vector<fs::path>> FileFacts::listing(const fs::path& folder) {
  const auto stamp = platform::folder_stamp(folder);
  if (!stamp) return std::make_shared<const std::vector<fs::path>>();
  const auto key = "folder " + folder.string();
  if (auto known = find(key, *stamp)) return std::static_pointer_cast<const std::vector<fs::path>>(known);
  auto entries = std::make_shared<const std::vector<fs::path>>(platform::folder_entries(folder));
  keep(key, *stamp, entries);
  return entries;
}

std::string_view kind_name(Kind kind) { return info(kind).name; }

std::optional<Kind> kind_from_name(std::string_view name) {
  if (name == chrome_info.name) return Kind::chrome;
  if (name == edge_info.name) return Kind::edge;
  return std::nullopt;
}

nlohmann::ordered_json BrowserProfile::to_json() const {
  nlohmann::ordered_json out;
  out["browser"] = kind_name(browser);
  out["dir"] = dir;
  out["name"] = name;
  out["lastUsed"] = last_used;
  out["hasExt"] = has_ext;
  out["installedAt"] = installed_at;
  return out;
}

nlohmann::ordered_json BrowserStatus::to_json() const {
  nlohmann::ordered_json out;
  out["chrome"] = chrome;
  out["edge"] = edge;
  out["profiles"] = nlohmann::ordered_json::array();
  for (const auto& profile : profiles) out["profiles"].push_back(profile.to_json());
  return out;
}

Places Places::from_environment() {
  Places places;
  if (const char* path = std::getenv("PATH")) places.search_path = path;
  if (auto config = platform::config_dir()) places.config_dir = *config;
  return places;
}

std::optional<fs::path> find_browser(Kind kind, const Places& places) {
  const auto& kind_info = info(kind);
  for (auto command : kind_info.commands) {
    if (auto found = platform::find_executable(command, places.search_path)) return found;
  }
  const auto installed = places.root / kind_info.install_path;
  std::error_code error;
  if (fs::is_regular_file(installed, error)) return installed;
  return std::nullopt;
}

std::vector<BrowserProfile> scan_profiles(Kind kind, const Places& places, std::string_view host, FileFacts* facts) {
  if (!places.config_dir) return {};
  const auto user_data = *places.config_dir / info(kind).user_data;
  const auto local_state_fact = fact_of(facts, user_data / "Local State", learn_json);
  const json& local_state = *local_state_fact;
  const json* last_used_value = member_at(local_state, {"profile", "last_used"});
  const std::string last_used =
      last_used_value && last_used_value->is_string() ? last_used_value->get<std::string>() : "Default";

  std::vector<BrowserProfile> profiles;
  for (const auto& dir : profile_folders(local_state, user_data)) {
    if (!plain_folder_name(dir) || !is_folder(user_data / dir)) continue;
    profiles.push_back(make_profile(facts, kind, user_data, dir, local_state, last_used, host));
  }
  std::stable_sort(profiles.begin(), profiles.end(), [](const BrowserProfile& a, const BrowserProfile& b) {
    if (a.has_ext != b.has_ext) return a.has_ext;
    if (a.last_used != b.last_used) return a.last_used;
    return a.dir < b.dir;
  });
  return profiles;
}

Detection detect_extension(const fs::path& profile_dir, std::string_view host, FileFacts* facts) {
  const auto table = settings_table(facts, profile_dir);
  const auto needle = fmt::format("://{}/", host);
  if (auto found = installed_extension(facts, profile_dir, table, needle)) return *found;
  if (auto found = unpacked_extension(facts, table, needle)) return *found;
  return {};
}

BrowserStatus browser_status(const Places& places, std::string_view host, FileFacts* facts) {
  BrowserStatus status;
  status.chrome = find_browser(Kind::chrome, places).has_value();
  status.edge = find_browser(Kind::edge, places).has_value();
  status.profiles = scan_profiles(Kind::chrome, places, host, facts);
  auto edge_profiles = scan_profiles(Kind::edge, places, host, facts);
  status.profiles.insert(status.profiles.end(), std::make_move_iterator(edge_profiles.begin()),
                         std::make_move_iterator(edge_profiles.end()));
  return status;
}

tl::expected<void, std::string> browser_open(Kind kind, const std::optional<std::string>& profile,
                                             const std::string& url, const Places& places) {
  if (!url.empty() && !url.starts_with("https://")) return tl::unexpected(std::string("only https links"));
  // The profile goes into one option of the browser's command line: it must stay a plain folder
  // name (a NUL would silently cut the argument short).
  if (profile && (profile->empty() || profile->starts_with('-') ||
                  profile->find_first_of(std::string_view("\"/\\\0", 4)) != std::string::npos))
    return tl::unexpected(std::string("bad profile"));
  const auto program = find_browser(kind, places);
  if (!program) return tl::unexpected(fmt::format("{} is not installed", info(kind).program));
  std::vector<std::string> args;
  if (profile) args.push_back("--profile-directory=" + *profile);
  if (!url.empty()) args.push_back(url);
  return platform::spawn_detached(*program, args);
}

namespace {

// Reads a whole text and hands each member of the object at `path` to on_member. As in a full
// reading, a later member of a name on the way replaces an earlier one: `restart` runs as each is
// entered, to drop what the earlier one gave. False when the text is not JSON.
template <typename Restart, typename OnMember>
bool members_at(json_reader::JsonReader& reader, std::span<const std::string_view> path, const Restart& restart,
                const OnMember& on_member) {
  if (path.empty()) return reader.object(on_member);
  return reader.object([&](std::string_view key) {
    if (key != path.front()) return reader.skip_value();
    restart();
    return members_at(reader, path.subspan(1), restart, on_member);
  });
}

}  // namespace

std::optional<ExtensionSettings> read_extension_settings(std::string_view text) {
  json_reader::JsonReader reader(text);
  ExtensionSettings table;
  const auto member_value = [&reader](json& slot) {
    std::string_view raw;
    if (!reader.value_text(raw)) return false;
    slot = parse_json(raw).value_or(json(json::value_t::discarded));
    return !slot.is_discarded();
  };
  const auto entry_members = [&](ExtensionEntry& entry) {
    return [&](std::string_view key) {
      if (key == "state") return member_value(entry.state);
      if (key == "disable_reasons") return member_value(entry.disable_reasons);
      if (key == "first_install_time") return member_value(entry.first_install_time);
      if (key == "path") return member_value(entry.path);
      return reader.skip_value();
    };
  };
  // A later entry of the same id replaces an earlier one, as in the reference reader.
  const auto settings_members = [&](std::string_view id) {
    auto& entry = table.insert_or_assign(std::string(id), ExtensionEntry{}).first->second;
    return reader.object(entry_members(entry));
  };
  constexpr std::array<std::string_view, 2> path{"extensions", "settings"};
  if (!members_at(reader, path, [&] { table.clear(); }, settings_members) || !reader.at_end()) return std::nullopt;
  return table;
}

std::optional<std::string> read_search_url(std::string_view text) {
  // The same texts as the program's other JSON: no NUL byte, nesting within the bound.
  if (text.find('\0') != std::string_view::npos || !nesting_within(text, max_json_depth)) return std::nullopt;
  json_reader::JsonReader reader(text);
  std::optional<std::string> url;
  const auto provider_members = [&](std::string_view key) {
    if (key != "search_url") return reader.skip_value();
    url.reset();
    std::string_view raw;
    if (!reader.value_text(raw)) return false;
    if (raw.starts_with('"')) {
      if (auto value = parse_json(raw); value && value->is_string()) url = value->get<std::string>();
    }
    return true;
  };
  constexpr std::array<std::string_view, 2> path{"chrome_settings_overrides", "search_provider"};
  if (!members_at(reader, path, [&] { url.reset(); }, provider_members) || !reader.at_end()) return std::nullopt;
  return url;
}

}  // namespace browser

}  // namespace ferrow_core
