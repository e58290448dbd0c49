// The browsers' own files, as the extension link step reads them: "Local State", a profile's
// "Preferences" and an extension's "manifest.json", written into a profile folder and scanned.
// An input is the three texts in that order, split by a line "--"; a missing one is no file, and
// "@UNPACKED@" in the preferences names a folder holding the same manifest (an unpacked extension).
// The preferences and manifest readers must give what nlohmann's whole-document parse gives.
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/browser/browser.hpp"
#include "tests/fuzz/check.hpp"
#include "tests/fuzz/fuzz_env.hpp"
#include "tests/fuzz/json_oracle.hpp"

namespace {

namespace fs = std::filesystem;
namespace browser = ferrow_core::browser;
using nlohmann::json;

constexpr std::string_view separator = "\n--\n";
constexpr std::string_view host = "duskreel.ferrow.app";
constexpr const char* extension_id = "abcdefghijklmnopabcdefghijklmnop";

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  while (parts.size() < 2) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.push_back(text);
  return parts;
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

void put(const fs::path& path, const std::optional<std::string>& text) {
  std::error_code error;
  fs::remove(path, error);
  if (!text) return;
  fs::create_directories(path.parent_path(), error);
  std::ofstream(path, std::ios::binary) << *text;
}

// What nlohmann's parse of the whole document says the settings entries are.
std::optional<browser::ExtensionSettings> reference_settings(std::string_view text) {
  json document;
  if (!fuzz::reference_accepts(text, document)) return std::nullopt;
  browser::ExtensionSettings table;
  if (!document.is_object()) return table;
  const auto extensions = document.find("extensions");
  if (extensions == document.end() || !extensions->is_object()) return table;
  const auto settings = extensions->find("settings");
  if (settings == extensions->end() || !settings->is_object()) return table;
  for (const auto& [id, value] : settings->items()) {
    browser::ExtensionEntry entry;
    if (value.is_object()) {
      entry.state = value.value("state", json());
      entry.disable_reasons = value.value("disable_reasons", json());
      entry.first_install_time = value.value("first_install_time", json());
      entry.path = value.value("path", json());
    }
    table[id] = std::move(entry);
  }
  return table;
}

void check_preferences_reader(std::string_view text) {
  const auto read = browser::read_extension_settings(text);
  const auto reference = reference_settings(text);
  // Past the depth bound the program may refuse a text the reference reads.
  if (!read && reference && fuzz::nesting_depth(text) > fuzz::json_depth_bound) return;
  fuzz::check(read.has_value() == reference.has_value(), read ? "preferences read that nlohmann refuses"
                                                              : "preferences refused that nlohmann reads");
  fuzz::check(!read || *read == *reference, "preferences entries differ from nlohmann's");
}

// The search address as nlohmann's parse of the whole manifest gives it.
std::optional<std::string> reference_search_url(std::string_view text) {
  json document;
  if (!fuzz::reference_accepts(text, document)) return std::nullopt;
  const json* at = &document;
  for (const char* key : {"chrome_settings_overrides", "search_provider", "search_url"}) {
    if (!at->is_object() || !at->contains(key)) return std::nullopt;
    at = &(*at)[key];
  }
  return at->is_string() ? std::optional(at->get<std::string>()) : std::nullopt;
}

void check_manifest_reader(std::string_view text) {
  const auto read = browser::read_search_url(text);
  // Past the depth bound the program may refuse a text the reference reads.
  if (!read && fuzz::nesting_depth(text) > fuzz::json_depth_bound) return;
  fuzz::check(read == reference_search_url(text), "the manifest's search address differs from nlohmann's");
}

// The profile's display name as "Local State" gives it, when the text is within the bounds.
std::optional<std::string> reference_name(const std::optional<std::string>& local_state) {
  if (!local_state || fuzz::nesting_depth(*local_state) > fuzz::json_depth_bound) return std::nullopt;
  json document;
  if (!fuzz::reference_accepts(*local_state, document)) return "Default";
  const json* at = &document;
  for (const char* key : {"profile", "info_cache", "Default", "name"}) {
    if (!at->is_object() || !at->contains(key)) return "Default";
    at = &(*at)[key];
  }
  return at->is_string() ? at->get<std::string>() : "Default";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path home = fuzz::private_home();
  const auto config = home / "config";
  const auto user_data = config / "google-chrome";
  const auto unpacked = home / "unpacked";

  const auto parts = split(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto part = [&](std::size_t i) { return i < parts.size() ? std::optional<std::string>(parts[i]) : std::nullopt; };
  const auto local_state = part(0);
  auto preferences = part(1);
  const auto manifest = part(2);
  if (preferences) replace_all(*preferences, "@UNPACKED@", unpacked.string());

  if (preferences) check_preferences_reader(*preferences);
  if (manifest) check_manifest_reader(*manifest);

  put(user_data / "Local State", local_state);
  put(user_data / "Default" / "Preferences", preferences);
  put(user_data / "Default" / "Extensions" / extension_id / "1.0_0" / "manifest.json", manifest);
  put(unpacked / "manifest.json", manifest);

  browser::Places places;  // no PATH: no program
  places.root = home / "no-programs";
  places.config_dir = config;
  const auto status = browser::browser_status(places, host);
  fuzz::check(!status.chrome && !status.edge, "no browser program where there is none");
  fuzz::check(status.profiles.size() <= 1, "only the one profile folder there is");
  for (const auto& profile : status.profiles) {
    fuzz::check(profile.browser == browser::Kind::chrome && profile.dir == "Default", "a profile is a folder that is there");
    fuzz::check(profile.has_ext || profile.installed_at == 0, "no install time without the extension");
    fuzz::check(profile.installed_at >= 0, "an install time is after 1970");
    if (const auto name = reference_name(local_state))
      fuzz::check(profile.name == *name, "the profile's name is the one Local State gives");
  }
  // What the page is sent: valid UTF-8 whatever the files held.
  (void)status.to_json().dump();
  return 0;
}
