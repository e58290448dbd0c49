#pragma once
// The installed Chrome and Edge browsers: where their programs are, which profiles they have,
// whether the maker's search extension is enabled in each, and opening a page in one of them.
// Only the browsers' own files are read; nothing here writes to them.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/os/os.hpp"

namespace ferrow_core {

namespace browser {

enum class Kind { chrome, edge };

std::string_view kind_name(Kind kind);  // "chrome" or "edge"
std::optional<Kind> kind_from_name(std::string_view name);

struct BrowserProfile {
  Kind browser = Kind::chrome;
  std::string dir;   // the folder inside the user-data folder, such as "Default"
  std::string name;  // the display name; the folder name when the browser records none
  bool last_used = false;
  bool has_ext = false;
  std::int64_t installed_at = 0;  // ms since 1970; 0 when unknown or without the extension

  nlohmann::ordered_json to_json() const;
  bool operator==(const BrowserProfile&) const = default;
};

struct BrowserStatus {
  bool chrome = false;  // the program was found
  bool edge = false;
  std::vector<BrowserProfile> profiles;  // Chrome's first, then Edge's

  nlohmann::ordered_json to_json() const;
};

struct Detection {
  bool found = false;
  std::int64_t installed_at = 0;

  bool operator==(const Detection&) const = default;
};

// Where the browsers' programs and user data are looked for.
struct Places {
  std::string search_path;                          // a PATH list of program folders
  std::filesystem::path root = "/";                 // below it: the fixed install folders
  std::optional<std::filesystem::path> config_dir;  // none: no user data, so no profiles

  // PATH, the file-system root and the user's configuration folder.
  static Places from_environment();
};

// What was learned from each profile file, kept while the file keeps its size and modification
// time: the pages ask for the status every few seconds, and profile files seldom change.
// Profile files are a few megabytes at most; a bigger one counts as absent, as a damaged one does.
inline constexpr std::size_t max_profile_file_bytes = 32 * 1024 * 1024;

class FileFacts {
 public:
  // learn's fact for the file, from its text (none when it is absent or not a regular file).
  template <typename Fact>
  std::shared_ptr<const Fact> of(const std::filesystem::path& path, Fact (*learn)(const std::optional<std::string>&));
  // The entries of a folder in the order the file system lists them; empty when it is not a folder.
  std::shared_ptr<const std::vector<std::filesystem::path>> listing(const std::filesystem::path& folder);

 private:
  struct Entry {
    platform::FileStamp stamp;
    std::shared_ptr<const void> fact;
  };
  std::shared_ptr<const void> find(const std::string& key, const platform::FileStamp& stamp);
  void keep(const std::string& key, const platform::FileStamp& stamp, std::shared_ptr<const void> fact);

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;  // by learner and path; hashed, as the paths share long prefixes
};

std::optional<std::filesystem::path> find_browser(Kind kind, const Places& places);
// host: the service's base URL without its scheme, as it shows in the extension's search URL.
// With facts, what the files said last time is reused while they are unchanged.
std::vector<BrowserProfile> scan_profiles(Kind kind, const Places& places, std::string_view host,
                                          FileFacts* facts = nullptr);
Detection detect_extension(const std::filesystem::path& profile_dir, std::string_view host, FileFacts* facts = nullptr);
BrowserStatus browser_status(const Places& places, std::string_view host, FileFacts* facts = nullptr);
// Starts the browser on the profile and address without waiting for it; an error text otherwise.
tl::expected<void, std::string> browser_open(Kind kind, const std::optional<std::string>& profile,
                                             const std::string& url, const Places& places);

// The members of one "/extensions/settings" entry that decide detection; null when absent.
struct ExtensionEntry {
  nlohmann::json state;
  nlohmann::json disable_reasons;
  nlohmann::json first_install_time;
  nlohmann::json path;

  bool operator==(const ExtensionEntry&) const = default;
};
using ExtensionSettings = std::map<std::string, ExtensionEntry>;  // by extension id

// The settings entries of a "Preferences" text; none when the text is not JSON. Reads the whole
// text but keeps only these few members, since the files run to megabytes.
std::optional<ExtensionSettings> read_extension_settings(std::string_view text);

// The search address an extension's "manifest.json" declares
// (chrome_settings_overrides.search_provider.search_url); none when the text is not JSON or
// declares none. Walks the text without building it, as a later member of a name replaces an
// earlier one in a full reading.
std::optional<std::string> read_search_url(std::string_view text);

template <typename Fact>
std::shared_ptr<const Fact> FileFacts::of(const std::filesystem::path& path,
                                          Fact (*learn)(const std::optional<std::string>&)) {
  const auto stamp = platform::file_stamp(path);
  if (!stamp) return std::make_shared<const Fact>(learn(std::nullopt));
  const auto key = std::to_string(reinterpret_cast<std::uintptr_t>(learn)) + ' ' + path.string();
  if (auto known = find(key, *stamp)) return std::static_pointer_cast<const Fact>(known);
  // Read after the stamp: a change in between is seen as a new stamp on the next call.
  auto fact = std::make_shared<const Fact>(learn(platform::read_regular_file(path, max_profile_file_bytes)));
  keep(key, *stamp, fact);
  return fact;
}

}  // namespace browser

}  // namespace ferrow_core
