/*
 * Moves the watchlist and a fixed set of preferences between the database and a JSON backup.
 * Export reads the stored rows, writes them as compact text and parses that text again before it
 * replaces the file. Import runs the other way: a streaming pass checks the limits, the document
 * is built and checked member by member, and the result is merged under one database lock in one
 * transaction. Errors travel as text through expected values, and the first one ends the work.
 */
#include "product/backup.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/data/db.hpp"
#include "core/data/settings.hpp"
#include "core/jobs/scheduler.hpp"
#include "core/os/os.hpp"
#include "product/names.hpp"

namespace duskreel_lib::backup {

using nlohmann::json;

namespace {

// How the program reads a setting, which is also the form the settings screen writes it in.
enum class Reading {
  on_unless_zero,  // only "0" is off
  off_unless_one,  // only "1" is on
  time_of_day,     // HH:MM, or the empty text (a cleared field) for the job's default time
};

struct BackedUp {
  std::string_view key;
  Reading reading;
};

// Export, the form check and import all look settings up here. A key that is not listed is left
// out of a backup and skipped by an import, so adding a row is enough to carry another setting,
// provided its Reading matches how the program reads it.
constexpr std::array backed_up_settings = {BackedUp{ferrow_core::setting_keys::notifications, Reading::on_unless_zero},
                                           BackedUp{setting_keys::tonight_time, Reading::time_of_day},
                                           BackedUp{setting_keys::weekend_time, Reading::time_of_day},
                                           BackedUp{setting_keys::widget, Reading::off_unless_one},
                                           BackedUp{setting_keys::browser_link_auto, Reading::on_unless_zero}};

// The pointer leads into the constant table, not to the caller's key, so it stays valid after the
// key is moved or destroyed.
const BackedUp* backed_up(std::string_view key) {
  for (const auto& setting : backed_up_settings) {
    if (setting.key == key) return &setting;
  }
  return nullptr;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "00:00" to "23:59", two digits each, as a time field gives it.
bool is_written_time(std::string_view text) {
  if (text.size() != 5 || text[2] != ':' || !is_digit(text[0]) || !is_digit(text[1]) || !is_digit(text[3]) ||
      !is_digit(text[4]))
    return false;
  // The digits are known to be digits by now, so the subtraction gives 0 to 9. "24:00" fails
  // because 24 < 24 is false, and "23:60" because its minutes start with '6'.
  return (text[0] - '0') * 10 + (text[1] - '0') < 24 && text[3] < '6';
}

bool is_written_form(Reading reading, std::string_view value) {
  switch (reading) {
    case Reading::on_unless_zero:
    case Reading::off_unless_one: return value == "1" || value == "0";
    case Reading::time_of_day: return value.empty() || is_written_time(value);
  }
  return false;
}

// The value in the written form, meaning what the program read it as.
std::string written_form(Reading reading, std::string_view value) {
  switch (reading) {
    case Reading::on_unless_zero: return value == "0" ? "0" : "1";
    case Reading::off_unless_one: return value == "1" ? "1" : "0";
    case Reading::time_of_day: {
      // Hours 7 and minutes 5 come out as "07:05". A value parse_hhmm cannot read becomes the
      // empty text, which stands for the job's default time.
      const auto time = ferrow_core::parse_hhmm(value);
      return time ? fmt::format("{:02}:{:02}", time->first, time->second) : std::string();
    }
  }
  return {};
}

std::string_view expected_form(Reading reading) {
  return reading == Reading::time_of_day ? "expected a time of day from \"00:00\" to \"23:59\", or \"\""
                                         : "expected \"1\" or \"0\"";
}

// Either the value or a message for the user. The helpers below share this shape, so an error can
// be handed up unchanged.
template <typename T>
using Read = tl::expected<T, std::string>;

tl::unexpected<std::string> bad(const std::string& where, std::string_view what) {
  return tl::unexpected(fmt::format("{}: {}", where, what));
}

// One pass over the text that builds nothing: it refuses a document whose titles, values or texts
// pass the limits before the document's values are made (a million small titles cost a gigabyte
// as a document). What is not JSON is left for the parser to describe.
class Survey {
 public:
  // An empty answer does not mean the text is JSON: parse_error and the depth check stop the pass
  // without setting a refusal. The caller still has to parse the text.
  Read<void> refusal() const {
    if (refusal_) return tl::unexpected(*refusal_);
    return {};
  }

  // The parser calls these handlers as it meets each token. Returning false stops the pass at
  // once, so nothing after the first breach of a limit is looked at.
  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(json::number_integer_t) { return value(); }
  bool number_unsigned(json::number_unsigned_t) { return value(); }
  bool number_float(json::number_float_t, const json::string_t&) { return value(); }
  bool binary(json::binary_t&) { return value(); }
  bool string(json::string_t& text) {
    // The value is counted before its length is checked, because place() takes the index as
    // elements - 1. An overlong second string in an array is then reported at [1].
    if (!value()) return false;
    return ferrow_core::char_count(text) <= max_text_chars || refuse(place(frames_.size()), too_long());
  }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // The new name is not in the frame yet, so the innermost frame still holds the previous member's
  // name. Leaving that frame out of place() makes the message point to the enclosing object
  // instead of the wrong member.
  bool key(json::string_t& name) {
    if (ferrow_core::char_count(name) > max_text_chars)
      return refuse(place(frames_.size() - 1), "a member name " + too_long());
    frames_.back().key = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    bool array = false;
    std::size_t elements = 0;  // of an array, so far
    std::string key;           // of an object, the member being read
  };

  static std::string too_long() { return fmt::format("longer than {} characters", max_text_chars); }

  bool refuse(std::string where, std::string what) {
    refusal_ = where.empty() ? std::move(what) : fmt::format("{}: {}", where, what);
    return false;
  }

  bool in_items() const {
    // Two open frames mean that the next value is a direct element of the top-level "items" array.
    // The members of a title are read with three frames open, so they are not taken for titles.
    return frames_.size() == 2 && !frames_[0].array && frames_[0].key == "items" && frames_[1].array;
  }

  // Counts a value where it begins.
  bool value() {
    // The count goes up first, so exactly max_values values pass (50,000 * 20 = 1,000,000) and the
    // next one is refused. The message has no place, since the limit concerns the whole file.
    if (++values_ > max_values)
      return refuse("", fmt::format("the file holds more than {} JSON values, more than a backup of {} titles",
                                    max_values, max_titles));
    // Tested before the element is counted: with 50,000 titles already seen, the start of another
    // is refused, while a list of exactly 50,000 passes.
    if (in_items() && frames_[1].elements == max_titles)
      return refuse("items", fmt::format("more than {} titles", max_titles));
    if (!frames_.empty() && frames_.back().array) ++frames_.back().elements;
    return true;
  }
  bool open(bool array) {
    // Deeper than the parser allows: it says so itself.
    if (frames_.size() >= static_cast<std::size_t>(ferrow_core::max_json_depth)) return false;
    // A container is a value of its parent, so it is counted before its own frame is pushed. In
    // the other order an array would count itself as its own first element.
    if (!value()) return false;
    frames_.push_back({array, 0, {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

  // "items[3].title": where the outermost `depth` frames are.
  std::string place(std::size_t depth) const {
    std::string out;
    for (std::size_t i = 0; i < depth; ++i) {
      const auto& frame = frames_[i];
      // The element being read is already counted, so its index is one less: with four titles
      // begun, the place reads items[3].
      if (frame.array) out += fmt::format("[{}]", frame.elements - 1);
      else out += out.empty() ? frame.key : "." + frame.key;
    }
    return out;
  }

  // The containers open at this point, outermost first, so the first frame is the document itself.
  // open() pushes and close() pops; the vector's size is the current depth.
  std::vector<Frame> frames_;
  std::size_t values_ = 0;
  std::optional<std::string> refusal_;
};

Read<void> survey(std::string_view text) {
  // The result of the parse is dropped on purpose: false can mean a limit, too much depth or a
  // syntax error, and refusal() reports the first of these alone.
  Survey survey;
  (void)json::sax_parse(text.begin(), text.end(), &survey);
  return survey.refusal();
}

// One member of an object, named by its place in the document for the messages.
class Member {
 public:
  // Keeps a pointer into the object instead of a copy, so the object must outlive the Member. A
  // missing key leaves the pointer null, which the readers report as "missing" and optional()
  // accepts.
  Member(const json& object, std::string where, const char* key)
      : where_(fmt::format("{}.{}", std::move(where), key)) {
    const auto it = object.find(key);
    if (it != object.end()) value_ = &*it;
  }

  bool absent_or_null() const { return !value_ || value_->is_null(); }

  Read<std::string> text() const {
    if (!value_) return bad(where_, "missing");
    if (!value_->is_string()) return bad(where_, "expected a string");
    return value_->get<std::string>();
  }

  Read<std::int64_t> integer() const {
    if (!value_) return bad(where_, "missing");
    // Has to come before the general test, because is_number_integer() is also true for unsigned
    // numbers. 9223372036854775808 would otherwise pass and turn negative in the conversion. A
    // number written as 3.0 is a float and is refused below.
    if (value_->is_number_unsigned() && value_->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return bad(where_, "expected an integer of at most 64 bits");
    if (!value_->is_number_integer()) return bad(where_, "expected an integer");
    return value_->get<std::int64_t>();
  }

  Read<double> number() const {
    if (!value_) return bad(where_, "missing");
    // Whole numbers count as numbers here, so a rating written as 8 is read as 8.0.
    if (!value_->is_number()) return bad(where_, "expected a number");
    return value_->get<double>();
  }

  // Wraps one of the readers above, passed as a member pointer from which T is deduced. A missing
  // member and a null both give an empty optional; a value of the wrong type is still an error,
  // not an absence.
  template <typename T>
  Read<std::optional<T>> optional(Read<T> (Member::*read)() const) const {
    if (absent_or_null()) return std::optional<T>{};
    auto value = (this->*read)();
    if (!value) return tl::unexpected(value.error());
    return std::optional<T>(std::move(*value));
  }

 private:
  std::string where_;
  const json* value_ = nullptr;
};

// Reads the members in a fixed order and stops at the first bad one, so the message names one
// place. Members it does not know are ignored.
Read<WatchItem> read_item(const json& value, const std::string& where) {
  if (!value.is_object()) return bad(where, "expected an object");
  auto member = [&](const char* key) { return Member(value, where, key); };
  WatchItem item;
  FERROW_TRY(tmdb_id, member("tmdbId").integer());
  FERROW_TRY(type, member("type").text());
  if (type != "movie" && type != "tv") return bad(where + ".type", R"(expected "movie" or "tv")");
  FERROW_TRY(title, member("title").text());
  FERROW_TRY(poster, member("poster").optional(&Member::text));
  FERROW_TRY(year, member("year").optional(&Member::text));
  FERROW_TRY(rating, member("rating").optional(&Member::number));
  FERROW_TRY(seasons, member("seasons").optional(&Member::integer));
  FERROW_TRY(next_ep_name, member("nextEpName").optional(&Member::text));
  FERROW_TRY(next_air_date, member("nextAirDate").optional(&Member::text));
  FERROW_TRY(next_season, member("nextSeason").optional(&Member::integer));
  FERROW_TRY(next_episode, member("nextEpisode").optional(&Member::integer));
  FERROW_TRY(last_air_date, member("lastAirDate").optional(&Member::text));
  FERROW_TRY(status, member("status").optional(&Member::text));
  FERROW_TRY(last_checked, member("lastChecked").optional(&Member::integer));
  FERROW_TRY(added_at, member("addedAt").optional(&Member::integer));
  // A backup of earlier versions names no catalogue: its titles join the current one.
  FERROW_TRY(catalogue, member("catalogue").optional(&Member::text));
  // The next episode is known whole or not at all, as the store keeps it.
  const int next_parts = next_ep_name.has_value() + next_air_date.has_value() + next_season.has_value() +
                         next_episode.has_value();
  // Each part that is set adds 1. An episode with a name, season and number but no air date adds
  // up to 3 and is refused; 0 and 4 pass.
  if (next_parts != 0 && next_parts != 4)
    return bad(where, "nextEpName, nextAirDate, nextSeason and nextEpisode must all be set or all be null");
  // The values are matched to WatchItem by position, so this order has to follow the type's. The
  // fallbacks are resolved during the merge: 0 for added_at becomes the time of the import, and an
  // empty catalogue becomes the current one.
  return WatchItem{tmdb_id,      type,          title,        poster,        year,
                   rating,       seasons,       next_ep_name, next_air_date, next_season,
                   next_episode, last_air_date, status,       last_checked,  added_at.value_or(0),
                   catalogue.value_or("")};
}

Read<Settings> read_settings(const json& document) {
  Settings settings;
  const auto it = document.find("settings");
  // A backup without settings, or with null in their place, is valid and yields an empty list.
  if (it == document.end() || it->is_null()) return settings;
  if (!it->is_object()) return bad("settings", "expected an object");
  for (const auto& [key, value] : it->items()) {
    const auto where = fmt::format("settings.{}", key);
    if (!value.is_string()) return bad(where, "expected a string");
    // The form is checked for listed keys alone. Another key needs just a string value; it is kept
    // in the document, and merge_all passes over it.
    const auto setting = backed_up(key);
    if (setting && !is_written_form(setting->reading, value.get_ref<const std::string&>()))
      return bad(where, expected_form(setting->reading));
    settings.emplace_back(key, value.get<std::string>());
  }
  return settings;
}

Read<void> check_format(const json& document) {
  const auto format = document.find("format");
  // Compared as JSON values, so a format that is a number or null is unequal and refused as well.
  // It is checked before the version, so that an unrelated JSON file is told about its format
  // first.
  if (format == document.end() || *format != format_name)
    return bad("format", fmt::format("expected \"{}\"", format_name));
  const auto version = document.find("version");
  if (version == document.end() || !version->is_number_integer()) return bad("version", "expected an integer");
  if (*version != format_version)
    return bad("version", fmt::format("this program reads format version {}, the file has {}", format_version,
                                      version->dump()));
  return {};
}

// --- writing, inside the caller's transaction ---

Read<bool> is_followed(ferrow_core::Db::Guard& guard, const WatchItem& item) {
  // Asked before the merge, because afterwards the row exists either way. The three columns are
  // the ones merge_item names in its ON CONFLICT clause, so both agree on what the same title is.
  FERROW_TRY(query, guard.query("SELECT 1 FROM watchlist WHERE tmdb_id=?1 AND type=?2 AND catalogue=?3"));
  query.bind(1, item.tmdb_id).bind(2, std::string_view(item.type)).bind(3, std::string_view(item.catalogue));
  return query.step();
}

// A new title is stored whole; a followed one takes the file's facts only when they were checked later.
Read<int> merge_item(ferrow_core::Db::Guard& guard, const WatchItem& item, std::int64_t now) {
  // added_at is missing from the update list, so a followed title keeps the date it was added. A
  // file entry without last_checked changes nothing, nor does an equal time: stored 1000 against
  // 1000 keeps the row, while 1001 replaces its facts.
  FERROW_TRY(query, guard.query(
                        "INSERT INTO watchlist(tmdb_id, type, title, poster, year, rating, seasons, next_ep_name, "
                        "next_air_date, next_season, next_episode, last_air_date, status, last_checked, added_at, "
                        "catalogue) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16) "
                        "ON CONFLICT(catalogue, tmdb_id, type) DO UPDATE SET title=excluded.title, poster=excluded.poster, "
                        "year=excluded.year, rating=excluded.rating, seasons=excluded.seasons, "
                        "next_ep_name=excluded.next_ep_name, next_air_date=excluded.next_air_date, "
                        "next_season=excluded.next_season, next_episode=excluded.next_episode, "
                        "last_air_date=excluded.last_air_date, status=excluded.status, "
                        "last_checked=excluded.last_checked "
                        "WHERE excluded.last_checked IS NOT NULL AND "
                        "(watchlist.last_checked IS NULL OR excluded.last_checked > watchlist.last_checked)"));
  // Parameter 15 falls back to the import's time when the file gave no positive added_at.
  query.bind(1, item.tmdb_id)
      .bind(2, std::string_view(item.type))
      .bind(3, std::string_view(item.title))
      .bind(4, item.poster)
      .bind(5, item.year)
      .bind(6, item.rating)
      .bind(7, item.seasons)
      .bind(8, item.next_ep_name)
      .bind(9, item.next_air_date)
      .bind(10, item.next_season)
      .bind(11, item.next_episode)
      .bind(12, item.last_air_date)
      .bind(13, item.status)
      .bind(14, item.last_checked)
      .bind(15, item.added_at > 0 ? item.added_at : now)
      .bind(16, std::string_view(item.catalogue));
  return query.run();
}

Read<void> store_setting(ferrow_core::Db::Guard& guard, const std::string& key, const std::string& value) {
  FERROW_TRY(query, guard.query("INSERT INTO settings(key,value) VALUES(?1,?2) "
                                "ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
  query.bind(1, std::string_view(key)).bind(2, std::string_view(value));
  FERROW_TRY(changed, query.run());
  (void)changed;
  return {};
}

Read<void> run(ferrow_core::Db::Guard& guard, std::string_view sql) {
  FERROW_TRY(query, guard.query(sql));
  FERROW_TRY(changed, query.run());
  (void)changed;
  return {};
}

// The current catalogue, read inside the import's transaction.
Read<std::string> current_in(ferrow_core::Db::Guard& guard) {
  FERROW_TRY(query, guard.query("SELECT value FROM settings WHERE key=?1"));
  query.bind(1, std::string_view(catalogue_key));
  FERROW_TRY(row, query.step());
  // No row, or a value that is not text, gives the empty name; titles without a catalogue are then
  // stored under that.
  return row && query.is_text(0) ? query.text(0) : std::string();
}

// Must run inside a transaction: an error returns at once and leaves the rows written so far for
// the caller to roll back.
Read<ImportSummary> merge_all(ferrow_core::Db::Guard& guard, const Document& document, bool with_settings) {
  FERROW_TRY(current, current_in(guard));
  ImportSummary summary;
  summary.with_settings = with_settings;
  const auto now = ferrow_core::now_ms();
  // Copied, because the document is const and the item may get its catalogue filled in here. That
  // has to happen before the lookup, which matches on the catalogue.
  for (auto item : document.items) {
    if (item.catalogue.empty()) item.catalogue = current;
    FERROW_TRY(followed, is_followed(guard, item));
    FERROW_TRY(changed, merge_item(guard, item, now));
    // A plain insert also reports a change, so "followed" is tested first. A title listed twice in
    // the file counts as new the first time and as updated or kept the second.
    if (!followed) ++summary.added;
    else if (changed) ++summary.updated;
    else ++summary.kept;
  }
  if (!with_settings) return summary;
  for (const auto& [key, value] : document.settings) {
    // Skipped keys are not counted, so the summary gives the number of settings stored, not the
    // number in the file.
    if (!is_backed_up_setting(key)) continue;
    if (auto stored = store_setting(guard, key, value); !stored) return tl::unexpected(stored.error());
    ++summary.settings;
  }
  return summary;
}

std::string titles(int n) { return fmt::format("{} {}", n, n == 1 ? "title" : "titles"); }

}  // namespace

bool is_backed_up_setting(std::string_view key) { return backed_up(key) != nullptr; }

nlohmann::ordered_json to_json(const Document& document, std::int64_t exported_at) {
  // The ordered type keeps members in the order they are added, so format and version stand at the
  // top of the file.
  nlohmann::ordered_json out;
  out["format"] = format_name;
  out["version"] = format_version;
  out["exportedAt"] = exported_at;
  out["items"] = nlohmann::ordered_json::array();
  for (const auto& item : document.items) {
    auto written = duskreel_lib::to_json(item);
    // Left out when empty, which read_item accepts and turns back into an empty catalogue.
    if (!item.catalogue.empty()) written["catalogue"] = item.catalogue;
    out["items"].push_back(std::move(written));
  }
  out["settings"] = nlohmann::ordered_json::object();
  for (const auto& [key, value] : document.settings) out["settings"][key] = value;
  return out;
}

tl::expected<Document, std::string> parse(std::string_view text) {
  // Runs on the raw text, before parse_json spends memory on building the document. Syntax errors
  // pass through here and are described by the next step.
  if (auto within = survey(text); !within) return tl::unexpected(within.error());
  auto document = ferrow_core::parse_json(text);
  if (!document) return tl::unexpected(fmt::format("the file is not JSON: {}", document.error()));
  if (!document->is_object()) return tl::unexpected(std::string("the file is not a backup: expected a JSON object"));
  if (auto format = check_format(*document); !format) return tl::unexpected(format.error());
  const auto items = document->find("items");
  // The array has to be there, but it may be empty: a backup of no titles is valid.
  if (items == document->end() || !items->is_array()) return bad("items", "expected an array");
  Document out;
  out.items.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    FERROW_TRY(item, read_item((*items)[i], fmt::format("items[{}]", i)));
    out.items.push_back(std::move(item));
  }
  FERROW_TRY(settings, read_settings(*document));
  out.settings = std::move(settings);
  return out;
}

std::string ImportSummary::text() const {
  // With 2 added, 1 updated, 0 kept and 1 setting this reads "Imported 3 titles: 2 new, 1 updated,
  // 0 kept as they were; 1 setting." The settings part appears whenever settings were asked for,
  // even if none were stored.
  auto out = fmt::format("Imported {}: {} new, {} updated, {} kept as they were", titles(added + updated + kept),
                         added, updated, kept);
  if (with_settings) out += fmt::format("; {} {}", settings, settings == 1 ? "setting" : "settings");
  return out + ".";
}

Document read_stored(ferrow_core::Db& db) {
  Document document;
  // Every catalogue's titles, each naming its catalogue: a backup holds what the program keeps.
  document.items = store::list_all(db);
  for (auto& [key, value] : db.all_settings()) {
    if (const auto setting = backed_up(key))
      document.settings.emplace_back(std::move(key), written_form(setting->reading, value));
  }
  return document;
}

tl::expected<ImportSummary, std::string> import_document(ferrow_core::Db& db, const Document& document,
                                                         bool with_settings) {
  // Held until the function returns, so the whole transaction runs under a single lock. The
  // helpers take this guard instead of locking again.
  auto guard = db.lock();
  // IMMEDIATE makes SQLite take the write lock at the start, so another writer shows up here,
  // before any title has been merged.
  if (auto begun = run(guard, "BEGIN IMMEDIATE"); !begun)
    return tl::unexpected(fmt::format("the database is busy: {}", begun.error()));
  auto merged = merge_all(guard, document, with_settings);
  if (merged) {
    // A failed COMMIT puts its error into merged and falls through to the ROLLBACK, as a failed
    // merge does. The result of the rollback is dropped, so the message gives the first cause.
    if (auto committed = run(guard, "COMMIT"); committed) return merged;
    else merged = tl::unexpected(committed.error());
  }
  (void)run(guard, "ROLLBACK");
  return tl::unexpected(fmt::format("nothing was imported: {}", merged.error()));
}

// Nothing touches the file until the last step, so a refusal leaves an existing backup as it was.
// Bytes that are not valid UTF-8 are replaced while the JSON is written; without that handler the
// dump would throw.
tl::expected<std::string, std::string> export_file(ferrow_core::Db& db, const std::filesystem::path& file) {
  const auto refused = [](const std::string& why) { return tl::unexpected("nothing was exported: " + why); };
  // Counted before the rows are read: a list far past the limit would cost its size in memory.
  if (const auto count = store::count_all(db); count > static_cast<std::int64_t>(max_titles))
    return refused(fmt::format("{} titles are more than a backup holds ({} at most)", count, max_titles));
  const auto document = read_stored(db);
  // Compact, so that the most titles a backup holds stay far within the file's limit.
  const auto text =
      to_json(document, ferrow_core::now_ms()).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  // The size in the message is rounded up, so that it cannot equal the limit it exceeds:
  // 67,108,865 bytes are shown as 65 MiB against 64.
  if (text.size() > max_file_bytes)
    return refused(fmt::format("the backup would take {} MiB, more than the {} MiB an import reads",
                               (text.size() + (1u << 20) - 1) >> 20, max_file_bytes >> 20));
  // What export writes, import must read: the file is read back as an import would read it.
  if (auto readable = parse(text); !readable) return refused("an import would refuse it: " + readable.error());
  if (auto written = ferrow_core::platform::replace_user_file(file, text); !written)
    return tl::unexpected(written.error());
  return fmt::format("Exported {} and {} {} to {}.", titles(static_cast<int>(document.items.size())),
                     document.settings.size(), document.settings.size() == 1 ? "setting" : "settings",
                     file.string());
}

tl::expected<Document, std::string> read_file(const std::filesystem::path& file) {
  // The limit is passed to the read itself, so the size is dealt with before any parsing starts.
  const auto text = ferrow_core::platform::read_regular_file(file, max_file_bytes);
  if (!text)
    return tl::unexpected(fmt::format("{} cannot be read (a regular file of at most {} MiB is needed)", file.string(),
                                      max_file_bytes >> 20));
  return parse(*text);
}

tl::expected<ImportSummary, std::string> import_file(ferrow_core::Db& db, const std::filesystem::path& file,
                                                     bool with_settings) {
  // Reading and checking finish before import_document locks the database, so a large or bad file
  // does not hold up its other users.
  FERROW_TRY(document, read_file(file));
  return import_document(db, document, with_settings);
}

}  // namespace duskreel_lib::backup
