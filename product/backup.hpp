#pragma once
// A backup of the watchlist and the user's preferences: one JSON document with a format version.
// Reading refuses a bad document with the first bad place ("items[3].title: expected a string");
// importing merges in one transaction, so a failure leaves the database as it was.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "product/store.hpp"

namespace ferrow_core {
class Db;
}

namespace duskreel_lib::backup {

inline constexpr const char* format_name = "duskreel-backup";
inline constexpr int format_version = 1;
// Larger than any real watchlist by far; a bigger file is not a backup of ours. What a backup may
// hold is bounded by what reading it costs: the file, its titles, its JSON values and (with
// max_text_chars) each of its texts.
inline constexpr std::size_t max_file_bytes = 64u << 20;
inline constexpr std::size_t max_titles = 50'000;
// A title is at most 17 values (the object and its members); the rest is room for the settings.
inline constexpr std::size_t max_values = max_titles * 20;

using Settings = std::vector<std::pair<std::string, std::string>>;

struct Document {
  std::vector<WatchItem> items;
  Settings settings;
};

// The settings a backup carries: the user's preferences, never the browser link's token or the
// profiles connected on this machine.
bool is_backed_up_setting(std::string_view key);

nlohmann::ordered_json to_json(const Document& document, std::int64_t exported_at);
// Refuses what the program cannot use: a title of another type, a setting in a form the settings
// screen never writes, a text or a list past the limits above. The title count is checked before
// the document is built.
tl::expected<Document, std::string> parse(std::string_view text);

struct ImportSummary {
  int added = 0;    // titles that were not followed
  int updated = 0;  // followed titles whose facts in the file were newer
  int kept = 0;     // followed titles whose stored facts were as new or newer
  int settings = 0;
  bool with_settings = false;

  std::string text() const;
};

// The watchlist as stored, and the backed-up settings as the settings screen writes them, each
// meaning what the stored value meant ("yes" for notifications is on, written "1").
Document read_stored(ferrow_core::Db& db);
// One transaction: every title and (when asked) every setting, or nothing.
tl::expected<ImportSummary, std::string> import_document(ferrow_core::Db& db, const Document& document,
                                                         bool with_settings);

// Writes the stored data to the file (replaced whole, its permissions kept, through a symbolic
// link at the path); the answer says what was written. A backup that import would refuse is not
// written.
tl::expected<std::string, std::string> export_file(ferrow_core::Db& db, const std::filesystem::path& file);
// A backup file read and checked whole, before anything is written.
tl::expected<Document, std::string> read_file(const std::filesystem::path& file);
tl::expected<ImportSummary, std::string> import_file(ferrow_core::Db& db, const std::filesystem::path& file,
                                                     bool with_settings);

}  // namespace duskreel_lib::backup
