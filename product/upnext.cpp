/*
 * Lists the followed series by their next episode, as a text table or as JSON. read_rows opens the
 * database file read-only, ranks each row by the days until its air date and lets a Selection keep
 * the first ones up to a limit. The resulting rows carry the item and its day count, and table and
 * to_json both format them without touching the database again. Today's date is passed in, so the
 * same file and date give the same order.
 */
#include "product/upnext.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/base/text.hpp"

namespace duskreel_lib::upnext {
namespace {

// Counted in code points and including the ellipsis that marks a cut.
constexpr std::size_t title_width = 40;

struct CloseDatabase {
  void operator()(sqlite3* connection) const { sqlite3_close(connection); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// The type is tested before the text is fetched, because fetching may convert the value. The
// length comes from SQLite after the fetch, so a text holding a zero byte is kept whole.
std::optional<std::string> text_column(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

std::optional<std::int64_t> integer_column(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(statement, column);
}

// The numbers follow the column list of both SELECTs in read_rows, which must therefore stay the
// same. Fields that are not selected, such as poster and rating, keep their defaults.
WatchItem item_of(sqlite3_stmt* row) {
  WatchItem item;
  item.tmdb_id = sqlite3_column_int64(row, 0);
  item.type = text_column(row, 1).value_or("");
  item.title = text_column(row, 2).value_or("");
  item.seasons = integer_column(row, 3);
  item.next_ep_name = text_column(row, 4);
  item.next_air_date = text_column(row, 5);
  item.next_season = integer_column(row, 6);
  item.next_episode = integer_column(row, 7);
  item.status = text_column(row, 8);
  item.added_at = sqlite3_column_int64(row, 9);
  return item;
}

// The group a row sorts in: 0 coming, 1 passed, 2 without a date.
int group_of(const std::optional<long>& days_until) {
  // An episode airing today (0 days) still counts as coming.
  if (!days_until) return 2;
  return *days_until >= 0 ? 0 : 1;
}

// Where a row sorts: its days until the next episode and its place in the database's order.
struct Rank {
  std::optional<long> days_until;
  // Rows arrive newest followed first, so 0 is the series followed last and it wins a tie.
  std::size_t sequence;
};

// The one ordering rule; the sequence breaks every tie, so the first N of any list are certain.
bool comes_before(const Rank& a, const Rank& b) {
  // Coming rows go nearest first and passed ones latest first: day counts of 3, -10, none, 0 and
  // -1 come out as 0, 3, -1, -10, none.
  const int ga = group_of(a.days_until), gb = group_of(b.days_until);
  if (ga != gb) return ga < gb;
  if (ga == 0 && *a.days_until != *b.days_until) return *a.days_until < *b.days_until;
  if (ga == 1 && *a.days_until != *b.days_until) return *a.days_until > *b.days_until;
  return a.sequence < b.sequence;
}

// A missing date and one that cannot be parsed are treated alike: the row goes to the last group
// instead of failing the list.
std::optional<long> days_until(const unsigned char* air_date, int bytes, const CivilDate& today) {
  if (!air_date) return std::nullopt;
  const auto date = parse_air_date({reinterpret_cast<const char*>(air_date), static_cast<std::size_t>(bytes)});
  if (!date) return std::nullopt;
  return date->days() - today.days();
}

// The first `limit` rows seen so far in order. The ranks are a heap with the last kept row on top;
// a series is stored once in its slot and moved only at the end.
class Selection {
 public:
  explicit Selection(std::size_t limit) : limit_(limit) {}

  // Once the heap is full, the top is the last kept row, so a single comparison decides whether a
  // new row gets in.
  bool takes(const Rank& rank) const { return heap_.size() < limit_ || comes_before(rank, heap_.front().rank); }

  // Only for a rank it takes.
  void add(const Rank& rank, WatchItem item) {
    // Example with a limit of 2 and day counts 5, 3, 1: 5 takes slot 0 and 3 takes slot 1. For 1
    // the heap gives up its top, 5, and the new item overwrites slot 0, so the heap then holds 3
    // in slot 1 and 1 in slot 0.
    std::size_t slot = items_.size();
    if (heap_.size() < limit_) {
      items_.push_back(std::move(item));
    } else {
      std::pop_heap(heap_.begin(), heap_.end(), later);
      slot = heap_.back().slot;
      heap_.pop_back();
      items_[slot] = std::move(item);
    }
    heap_.push_back({rank, slot});
    std::push_heap(heap_.begin(), heap_.end(), later);
  }

  // Callable only on a selection that is being given up, since it moves the items out. sort_heap
  // undoes the heap into ascending order, which here is the first row first.
  std::vector<Row> rows() && {
    std::sort_heap(heap_.begin(), heap_.end(), later);
    std::vector<Row> rows;
    rows.reserve(heap_.size());
    for (const auto& entry : heap_) rows.push_back({std::move(items_[entry.slot]), entry.rank.days_until});
    return rows;
  }

 private:
  struct Entry {
    Rank rank;
    std::size_t slot;
  };
  // The standard heap puts its greatest element on top; with comes_before as the "less", that is
  // the row that sorts last.
  static bool later(const Entry& a, const Entry& b) { return comes_before(a.rank, b.rank); }

  std::size_t limit_;
  std::vector<Entry> heap_;
  std::vector<WatchItem> items_;
};

// Code points, for columns of titles in any script (a wide character still counts one).
std::size_t width_of(std::string_view text) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so "é", two bytes
  // long, has width 1.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string padded(std::string text, std::size_t width) {
  const auto has = width_of(text);
  if (has < width) text.append(width - has, ' ');
  return text;
}

// A line break in a title would split its table row, so control characters become spaces. Going
// byte by byte cannot damage other characters, as all bytes of a multi-byte UTF-8 sequence are
// 0x80 or above. A title of 40 characters stays whole; one of 41 keeps 39 and gets the ellipsis.
std::string shown_title(const std::string& title) {
  auto text = ferrow_core::to_utf8_lossy(title);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  if (width_of(text) <= title_width) return text;
  return ferrow_core::first_chars(text, title_width - 1) + "\xE2\x80\xA6";
}

// Without a date the text tells the series' state, such as "Ended · 5 seasons"; with one it reads
// like S2E5 “Pilot”. An unknown season or episode number is shown as 0.
std::string episode_text(const WatchItem& item) {
  if (!item.next_air_date) {
    auto text = item.status && !item.status->empty() ? *item.status : std::string("No upcoming episode announced");
    if (item.seasons) text += fmt::format(" \xC2\xB7 {} seasons", *item.seasons);
    return shown_title(text);
  }
  auto text = fmt::format("S{}E{}", item.next_season.value_or(0), item.next_episode.value_or(0));
  if (item.next_ep_name && !item.next_ep_name->empty())
    text += fmt::format(" \xE2\x80\x9C{}\xE2\x80\x9D", shown_title(*item.next_ep_name));
  return text;
}

template <typename T>
nlohmann::ordered_json nullable(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

tl::expected<std::vector<Row>, std::string> read_rows(const std::filesystem::path& database, const CivilDate& today,
                                                      std::optional<std::size_t> limit) {
  std::error_code missing;
  // A file that does not exist yet means nothing is followed; the read-only open below would not
  // create it and would report an error instead.
  if (!std::filesystem::exists(database, missing)) return std::vector<Row>{};
  sqlite3* opened = nullptr;
  const int rc = sqlite3_open_v2(database.c_str(), &opened, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before rc is looked at, because SQLite usually hands out a connection even when opening
  // fails, and that one has to be closed too.
  std::unique_ptr<sqlite3, CloseDatabase> connection(opened);
  if (rc != SQLITE_OK)
    return tl::unexpected(fmt::format("cannot read {}: {}", database.string(),
                                      opened ? sqlite3_errmsg(opened) : "out of memory"));
  // The desktop program may be checkpointing; a reader waits a moment rather than failing.
  sqlite3_busy_timeout(connection.get(), 2000);
  sqlite3_stmt* prepared = nullptr;
  // Only the series of the catalogue followed now: another's are kept, not checked.
  const char* sql =
      "SELECT tmdb_id, type, title, seasons, next_ep_name, next_air_date, next_season, next_episode, status, "
      "added_at FROM watchlist WHERE type = 'tv' AND catalogue = "
      "ifnull((SELECT value FROM settings WHERE key = 'catalogue'), '') ORDER BY added_at DESC";
  // A file the desktop program of this version has not opened yet knows one catalogue only.
  const char* sql_of_one_catalogue =
      "SELECT tmdb_id, type, title, seasons, next_ep_name, next_air_date, next_season, next_episode, status, "
      "added_at FROM watchlist WHERE type = 'tv' ORDER BY added_at DESC";
  int prepared_rc = sqlite3_prepare_v2(connection.get(), sql, -1, &prepared, nullptr);
  // Only a missing column leads to the second statement; any other failure is handled below.
  // Finalizing a null statement does nothing.
  if (prepared_rc != SQLITE_OK && std::string_view(sqlite3_errmsg(connection.get())).starts_with("no such column")) {
    sqlite3_finalize(prepared);
    prepared = nullptr;
    prepared_rc = sqlite3_prepare_v2(connection.get(), sql_of_one_catalogue, -1, &prepared, nullptr);
  }
  if (prepared_rc != SQLITE_OK) {
    std::string error = sqlite3_errmsg(connection.get());
    // A database from before the first start of the product has no watchlist yet.
    if (error.starts_with("no such table")) return std::vector<Row>{};
    return tl::unexpected(fmt::format("cannot read {}: {}", database.string(), error));
  }
  // Declared after connection and so destroyed before it: sqlite3_close refuses to close while a
  // statement is still open.
  std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(prepared);
  // Without a limit each row is taken and the heap only serves to sort them.
  Selection selection(limit.value_or(SIZE_MAX));
  // Counts the rows that are not kept as well, so a row's sequence is its place in the query's
  // order whatever the limit is.
  for (std::size_t sequence = 0;; ++sequence) {
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW)
      return tl::unexpected(fmt::format("cannot read {}: {}", database.string(), sqlite3_errmsg(connection.get())));
    // Ranked from the date alone; a row is read whole only when it is kept.
    const unsigned char* air_date = sqlite3_column_text(statement.get(), 5);
    const Rank rank{days_until(air_date, sqlite3_column_bytes(statement.get(), 5), today), sequence};
    if (selection.takes(rank)) selection.add(rank, item_of(statement.get()));
  }
  return std::move(selection).rows();
}

// The empty text for a missing date does not reach the output: table writes a dash in that case
// and to_json a null.
std::string relative_day(std::optional<long> days_until) {
  if (!days_until) return "";
  if (*days_until < 0) return "aired";
  if (*days_until == 0) return "tonight";
  if (*days_until == 1) return "tomorrow";
  return fmt::format("in {} days", *days_until);
}

std::string table(const std::vector<Row>& rows) {
  if (rows.empty()) return "No followed series.\n";
  std::vector<std::array<std::string, 4>> cells;
  std::array<std::size_t, 3> widths{};
  for (const auto& row : rows) {
    const auto& item = row.item;
    // A date that is stored but cannot be parsed shows a dash for the day and still its own text
    // in the second column.
    std::array<std::string, 4> line{
        row.days_until ? relative_day(row.days_until) : "\xE2\x80\x94",
        item.next_air_date && !item.next_air_date->empty() ? shown_title(*item.next_air_date)
                                                            : std::string("\xE2\x80\x94"),
        shown_title(item.title), episode_text(item)};
    // Widths are known only after the last row, so the lines are collected first and written in a
    // second pass. The episode text is last and needs no padding.
    for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = std::max(widths[i], width_of(line[i]));
    cells.push_back(std::move(line));
  }
  std::string out;
  for (const auto& line : cells) {
    out += fmt::format("{}  {}  {}  {}\n", padded(line[0], widths[0]), padded(line[1], widths[1]),
                       padded(line[2], widths[2]), line[3]);
  }
  return out;
}

nlohmann::ordered_json to_json(const std::vector<Row>& rows, const std::string& scheme) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& row : rows) {
    const auto& item = row.item;
    nlohmann::ordered_json entry;
    entry["tmdbId"] = item.tmdb_id;
    // The JSON library throws on invalid UTF-8 when the value is written out, so the title is
    // converted first. Unlike in the table it is neither shortened nor stripped of control
    // characters.
    entry["title"] = ferrow_core::to_utf8_lossy(item.title);
    entry["season"] = nullable(item.next_season);
    entry["episode"] = nullable(item.next_episode);
    entry["episodeName"] = item.next_ep_name ? nlohmann::ordered_json(ferrow_core::to_utf8_lossy(*item.next_ep_name))
                                             : nlohmann::ordered_json(nullptr);
    entry["airDate"] = nullable(item.next_air_date);
    entry["daysUntil"] = nullable(row.days_until);
    entry["when"] = row.days_until ? nlohmann::ordered_json(relative_day(row.days_until)) : nullptr;
    entry["status"] = nullable(item.status);
    entry["link"] = fmt::format("{}://title?type=tv&id={}", scheme, item.tmdb_id);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace duskreel_lib::upnext
