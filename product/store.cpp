/*
 * Keeps the titles a user follows as rows of one SQLite table and converts them from and to the
 * page's JSON. An item comes in through watch_item_from_json and is inserted by add without
 * episode facts; read_episode_facts and the update_next functions fill those columns later. Rows
 * are told apart by catalogue, and the list, remove, contains, count and update_next overloads
 * that take none read the current one from the settings first. Listing, counting and contains
 * answer a database failure with an empty, zero or false result, while writes hand the error back.
 * Episode updates and record_catalogue run inside in_transaction, under one guard.
 */
#include "product/store.hpp"

#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "core/base/result.hpp"
#include "core/base/text.hpp"
#include "core/bridge/command_table.hpp"
#include "core/data/db.hpp"

namespace duskreel_lib {

using nlohmann::json;

// On a value that is not an object, find gives end(), so it reads like an object without the
// member instead of throwing. A number written as 3.0 is a float in JSON and gives none.
std::optional<std::int64_t> integer_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  return std::nullopt;
}

// The type is tested before get, which would throw on a number or null; callers choose their own
// fallback with value_or or keep the none.
std::optional<std::string> string_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

namespace {

// Writes a none as an explicit null, so the member is still present in the output.
template <typename T>
json nullable(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// Keeps NULL apart from an empty text: NULL means the fact is unknown, and the list order depends
// on that difference for next_air_date.
std::optional<std::string> optional_text(const ferrow_core::Db::Query& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return row.text(column);
}

std::optional<std::int64_t> optional_integer(const ferrow_core::Db::Query& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return row.integer(column);
}

// A statement's outcome without its count of changed rows.
tl::expected<void, std::string> done(const tl::expected<int, std::string>& ran) {
  // Only the error is passed on, so an update, delete or ignored insert that changed no row counts
  // as success.
  if (!ran) return tl::unexpected(ran.error());
  return {};
}

}  // namespace

// Never fails: a result that is not an object, or a member of the wrong type, just leaves facts
// empty. Since update_each writes each of these facts, an empty one clears the value stored
// before.
EpisodeFacts read_episode_facts(const json& result) {
  EpisodeFacts facts;
  if (!result.is_object()) return facts;
  facts.seasons = integer_member(result, "seasons");
  // Any object here counts as a next episode, even an incomplete one. {"name": "Pilot"} gives the
  // name "Pilot", an empty air date, season 0 and episode 0, and the empty date is then stored as
  // text, not as NULL.
  if (auto next = result.find("nextEpisode"); next != result.end() && next->is_object()) {
    facts.next = NextEpisode{string_member(*next, "name").value_or(""), string_member(*next, "air_date").value_or(""),
                             integer_member(*next, "season").value_or(0), integer_member(*next, "episode").value_or(0)};
  }
  if (auto last = result.find("lastEpisode"); last != result.end() && last->is_object())
    facts.last_air_date = string_member(*last, "air_date");
  facts.status = string_member(result, "status");
  return facts;
}

// The member names are the ones watch_item_from_json reads, so a name changed here has to change
// there too. The ordered type keeps the members in the order they are assigned.
nlohmann::ordered_json to_json(const WatchItem& item) {
  nlohmann::ordered_json out;
  out["tmdbId"] = item.tmdb_id;
  out["type"] = item.type;
  out["title"] = item.title;
  out["poster"] = nullable(item.poster);
  out["year"] = nullable(item.year);
  // JSON has no notation for NaN or infinity, so such a rating takes the same null as a missing
  // one.
  out["rating"] = item.rating && std::isfinite(*item.rating) ? json(*item.rating) : json(nullptr);
  out["seasons"] = nullable(item.seasons);
  out["nextEpName"] = nullable(item.next_ep_name);
  out["nextAirDate"] = nullable(item.next_air_date);
  out["nextSeason"] = nullable(item.next_season);
  out["nextEpisode"] = nullable(item.next_episode);
  out["lastAirDate"] = nullable(item.last_air_date);
  out["status"] = nullable(item.status);
  out["lastChecked"] = nullable(item.last_checked);
  out["addedAt"] = item.added_at;
  return out;
}

// Members are decoded in turn and the first one that fails ends the call with its error, so no
// half-filled item comes out.
tl::expected<WatchItem, std::string> watch_item_from_json(const json& value) {
  using ferrow_core::decode_member;
  using ferrow_core::decode_optional_member;
  if (!value.is_object()) return tl::unexpected(std::string("invalid type: expected struct WatchItem"));
  WatchItem item;
  FERROW_TRY(tmdb_id, decode_member<std::int64_t>(value, "tmdbId"));
  FERROW_TRY(type, decode_member<std::string>(value, "type"));
  FERROW_TRY(title, decode_member<std::string>(value, "title"));
  FERROW_TRY(poster, decode_optional_member<std::string>(value, "poster"));
  FERROW_TRY(year, decode_optional_member<std::string>(value, "year"));
  FERROW_TRY(rating, decode_optional_member<double>(value, "rating"));
  FERROW_TRY(seasons, decode_optional_member<std::int64_t>(value, "seasons"));
  FERROW_TRY(next_ep_name, decode_optional_member<std::string>(value, "nextEpName"));
  FERROW_TRY(next_air_date, decode_optional_member<std::string>(value, "nextAirDate"));
  FERROW_TRY(next_season, decode_optional_member<std::int64_t>(value, "nextSeason"));
  FERROW_TRY(next_episode, decode_optional_member<std::int64_t>(value, "nextEpisode"));
  FERROW_TRY(last_air_date, decode_optional_member<std::string>(value, "lastAirDate"));
  FERROW_TRY(status, decode_optional_member<std::string>(value, "status"));
  FERROW_TRY(last_checked, decode_optional_member<std::int64_t>(value, "lastChecked"));
  FERROW_TRY(added_at, decode_optional_member<std::int64_t>(value, "addedAt"));
  // What the page sends is stored: a text past the limit would cost in every list, backup and feed.
  const std::pair<const char*, const std::string*> texts[] = {
      {"title", &title}, {"type", &type}, {"poster", poster ? &*poster : nullptr}, {"year", year ? &*year : nullptr}};
  // A null pointer marks an optional text that was not sent and is passed over. Exactly 4096
  // characters are accepted, 4097 are refused with the member's name in the error.
  for (const auto& [name, text] : texts) {
    if (text && ferrow_core::char_count(*text) > max_text_chars)
      return tl::unexpected(fmt::format("invalid value: {} is longer than {} characters", name, max_text_chars));
  }
  // The values are matched to WatchItem's fields by position, so a field added or moved in the
  // struct must be added or moved here as well; swapping next_season and next_episode would still
  // compile. A missing addedAt becomes 0, and the empty last value leaves the catalogue for
  // store::add to fill in.
  return WatchItem{tmdb_id,      type,          title,       poster,        year,
                   rating,       seasons,       next_ep_name, next_air_date, next_season,
                   next_episode, last_air_date, status,      last_checked,  added_at.value_or(0), ""};
}

// The order matters: the migration renames the table that the first step creates. A further
// migration goes at the end, together with a higher schema_version, which open_database passes
// along with these steps.
std::vector<ferrow_core::SchemaStep> schema_steps() {
  return {watchlist_schema, ferrow_core::SchemaStep::migration(2, watchlist_catalogue_migration)};
}

tl::expected<std::shared_ptr<ferrow_core::Db>, ferrow_core::OpenError> open_database(const std::filesystem::path& file) {
  return ferrow_core::Db::open(file, schema_steps(), schema_version);
}

// The fallback "" is also the value stored in rows followed while no catalogue was known, so a
// plain comparison with this result finds those rows without a special case.
std::string current_catalogue(ferrow_core::Db& db) { return db.setting_or(catalogue_key, ""); }

namespace store {

namespace {

// rows_of reads these columns by number, from 0 for tmdb_id to 15 for catalogue, so the two must
// change together. The trailing space lets a WHERE or ORDER BY be appended directly.
constexpr const char* list_columns =
    "SELECT tmdb_id, type, title, poster, year, rating, seasons, next_ep_name, next_air_date, next_season, "
    "next_episode, last_air_date, status, last_checked, added_at, catalogue FROM watchlist ";
// SQLite sorts NULL before any value, so the first term (0 for a dated row, 1 for one without a
// date) moves undated rows to the end. Rows with equal dates show the latest followed first.
constexpr const char* list_order = " ORDER BY (next_air_date IS NULL), next_air_date ASC, added_at DESC";

// The rows a statement selects, in its order; `bind` binds its parameters.
std::vector<WatchItem> rows_of(ferrow_core::Db& db, const std::string& sql,
                               const std::function<void(ferrow_core::Db::Query&)>& bind) {
  // The guard is held until the last row is read, so no other user of this connection's lock comes
  // between two steps.
  std::vector<WatchItem> items;
  auto guard = db.lock();
  auto query = guard.query(sql);
  if (!query) return items;
  bind(*query);
  for (;;) {
    auto row = query->step();
    // An error halfway drops the rows already collected: the caller gets an empty list, not a part
    // that looks complete.
    if (!row) return {};
    if (!*row) break;
    const auto& r = *query;
    // A row whose required columns cannot be read is skipped.
    if (!r.is_integer(0) || !r.is_text(1) || !r.is_text(2) || !r.is_integer(14)) continue;
    items.push_back(WatchItem{r.integer(0), r.text(1), r.text(2), optional_text(r, 3), optional_text(r, 4),
                              r.is_null(5) ? std::nullopt : std::optional<double>(r.real(5)), optional_integer(r, 6),
                              optional_text(r, 7), optional_text(r, 8), optional_integer(r, 9),
                              optional_integer(r, 10), optional_text(r, 11), optional_text(r, 12),
                              optional_integer(r, 13), r.integer(14), r.text(15)});
  }
  return items;
}

// The sql must have a ?1 exactly when a catalogue is given, as only then is something bound. A
// statement that cannot be prepared or stepped counts as 0.
std::int64_t count_of(ferrow_core::Db& db, std::string_view sql, const std::optional<std::string>& catalogue) {
  auto guard = db.lock();
  auto query = guard.query(sql);
  if (!query) return 0;
  if (catalogue) query->bind(1, std::string_view(*catalogue));
  auto row = query->step();
  return row && *row ? query->integer(0) : 0;
}

}  // namespace

// The time stored is the added_at argument, not item.added_at, so a caller restoring an item has
// to pass its time explicitly. A title already followed in that catalogue meets the primary key,
// is ignored and reported as success. With "tmdb" as the current catalogue, an item naming none is
// stored under "tmdb" and one naming "demo" under "demo".
tl::expected<void, std::string> add(ferrow_core::Db& db, const WatchItem& item, std::int64_t added_at) {
  auto guard = db.lock();
  // Without a catalogue of its own, the row takes the current one as the insert finds it: a first
  // catalogue recorded (with the rows of none) in between cannot leave it behind.
  FERROW_TRY(query, guard.query("INSERT OR IGNORE INTO watchlist(tmdb_id, type, title, poster, year, rating, added_at, "
                                "catalogue) VALUES(?1,?2,?3,?4,?5,?6,?7, coalesce(nullif(?8, ''), "
                                "(SELECT value FROM settings WHERE key='catalogue'), ''))"));
  query.bind(1, item.tmdb_id)
      .bind(2, std::string_view(item.type))
      .bind(3, std::string_view(item.title))
      .bind(4, item.poster)
      .bind(5, item.year)
      .bind(6, item.rating)
      .bind(7, added_at)
      .bind(8, std::string_view(item.catalogue));
  return done(query.run());
}

std::vector<WatchItem> list(ferrow_core::Db& db) { return list(db, current_catalogue(db)); }

std::vector<WatchItem> list(ferrow_core::Db& db, const std::string& catalogue) {
  return rows_of(db, std::string(list_columns) + "WHERE catalogue=?1" + list_order,
                 [&](ferrow_core::Db::Query& q) { q.bind(1, std::string_view(catalogue)); });
}

// Ordered by title within each catalogue rather than by air date, since these rows get no new
// dates while another catalogue is current.
std::vector<WatchItem> kept(ferrow_core::Db& db) {
  const auto catalogue = current_catalogue(db);
  return rows_of(db, std::string(list_columns) + "WHERE catalogue<>?1 ORDER BY catalogue, title, type, tmdb_id",
                 [&](ferrow_core::Db::Query& q) { q.bind(1, std::string_view(catalogue)); });
}

// The catalogue is the first sort key, so each catalogue's rows stay together and keep the order
// list gives them.
std::vector<WatchItem> list_all(ferrow_core::Db& db) {
  return rows_of(db,
                 std::string(list_columns) +
                     "ORDER BY catalogue, (next_air_date IS NULL), next_air_date ASC, added_at DESC",
                 [](ferrow_core::Db::Query&) {});
}

tl::expected<void, std::string> remove(ferrow_core::Db& db, std::int64_t tmdb_id, const std::string& type) {
  return remove(db, current_catalogue(db), tmdb_id, type);
}

// Removing a title that is not followed succeeds. The same id and type in another catalogue is a
// different row and stays.
tl::expected<void, std::string> remove(ferrow_core::Db& db, const std::string& catalogue, std::int64_t tmdb_id,
                                       const std::string& type) {
  auto guard = db.lock();
  FERROW_TRY(query, guard.query("DELETE FROM watchlist WHERE tmdb_id=?1 AND type=?2 AND catalogue=?3"));
  query.bind(1, tmdb_id).bind(2, std::string_view(type)).bind(3, std::string_view(catalogue));
  return done(query.run());
}

// False also when the database cannot be read, so it does not prove that a title is absent. add
// does not depend on it: the primary key already prevents a second row.
bool contains(ferrow_core::Db& db, std::int64_t tmdb_id, const std::string& type) {
  const auto catalogue = current_catalogue(db);
  auto guard = db.lock();
  auto query = guard.query("SELECT 1 FROM watchlist WHERE tmdb_id=?1 AND type=?2 AND catalogue=?3");
  if (!query) return false;
  query->bind(1, tmdb_id).bind(2, std::string_view(type)).bind(3, std::string_view(catalogue));
  auto row = query->step();
  return row && *row;
}

std::int64_t count(ferrow_core::Db& db) { return count(db, current_catalogue(db)); }

std::int64_t count(ferrow_core::Db& db, const std::string& catalogue) {
  return count_of(db, "SELECT COUNT(*) FROM watchlist WHERE catalogue=?1", catalogue);
}

std::int64_t count_all(ferrow_core::Db& db) { return count_of(db, "SELECT COUNT(*) FROM watchlist", std::nullopt); }

// Goes through the batch function with a single entry, so one title and a whole check share the
// same statement and transaction. A title unfollowed in the meantime matches no row and is not
// brought back.
tl::expected<void, std::string> update_next(ferrow_core::Db& db, std::int64_t tmdb_id, const std::string& type,
                                            const EpisodeFacts& facts, std::int64_t checked_at) {
  return update_next_all(db, current_catalogue(db), {{tmdb_id, type, facts}}, checked_at);
}

tl::expected<void, std::string> update_next(ferrow_core::Db& db, const std::string& catalogue, std::int64_t tmdb_id,
                                            const std::string& type, const EpisodeFacts& facts,
                                            std::int64_t checked_at) {
  return update_next_all(db, catalogue, {{tmdb_id, type, facts}}, checked_at);
}

namespace {

// Works on a guard the caller already holds, which lets in_transaction keep its BEGIN, the work
// and its COMMIT under one lock.
tl::expected<void, std::string> run_statement(ferrow_core::Db::Guard& guard, std::string_view sql) {
  FERROW_TRY(query, guard.query(sql));
  return done(query.run());
}

// A catalogue of "" names the rows followed while none was known, as the update finds them: the
// first catalogue recorded meanwhile has adopted them, and they are its rows now.
tl::expected<void, std::string> update_each(ferrow_core::Db::Guard& guard, const std::string& catalogue,
                                            const std::vector<NextUpdate>& updates, std::int64_t checked_at) {
  for (const auto& [tmdb_id, type, facts] : updates) {
    FERROW_TRY(query, guard.query("UPDATE watchlist SET seasons=?3, next_ep_name=?4, next_air_date=?5, "
                                  "next_season=?6, next_episode=?7, last_air_date=?8, status=?9, last_checked=?10 "
                                  "WHERE tmdb_id=?1 AND type=?2 AND catalogue=coalesce(nullif(?11, ''), "
                                  "(SELECT value FROM settings WHERE key='catalogue'), '')"));
    query.bind(1, tmdb_id).bind(2, std::string_view(type)).bind(3, facts.seasons);
    if (facts.next) {
      query.bind(4, std::string_view(facts.next->name))
          .bind(5, std::string_view(facts.next->air_date))
          .bind(6, facts.next->season)
          .bind(7, facts.next->episode);
    } else {
      // The four columns are cleared together. A series that had S2E5 scheduled and now has no
      // next episode would otherwise keep showing the old one; with a NULL date it sorts to the
      // end of the list.
      query.bind(4, std::nullopt).bind(5, std::nullopt).bind(6, std::nullopt).bind(7, std::nullopt);
    }
    query.bind(8, facts.last_air_date).bind(9, facts.status).bind(10, checked_at).bind(11, std::string_view(catalogue));
    // Returning at the first failure makes in_transaction roll back the updates already run.
    if (auto updated = done(query.run()); !updated) return updated;
  }
  return {};
}

// Runs `work` inside one write transaction: committed when it succeeds, rolled back when not.
template <typename T>
tl::expected<T, std::string> in_transaction(ferrow_core::Db& db,
                                            const std::function<tl::expected<T, std::string>(ferrow_core::Db::Guard&)>& work) {
  auto guard = db.lock();
  // IMMEDIATE takes SQLite's write lock at the start, not at the first write. record_catalogue
  // reads the old name and then writes, and no other connection can change the name between the
  // two. If this fails no transaction was opened, so there is nothing to roll back.
  if (auto begun = run_statement(guard, "BEGIN IMMEDIATE"); !begun) return tl::unexpected(begun.error());
  auto result = work(guard);
  if (result) {
    // A COMMIT can fail and leave the transaction open, so its error replaces the result and leads
    // to the ROLLBACK below.
    if (auto committed = run_statement(guard, "COMMIT"); !committed) result = tl::unexpected(committed.error());
  }
  // A failure must not leave the connection inside the transaction.
  if (!result) (void)run_statement(guard, "ROLLBACK");
  return result;
}

// A missing key gives "", but a failed read gives an error. record_catalogue needs the difference,
// or it would take a failed read for a first catalogue and record no switch.
tl::expected<std::string, std::string> setting_in(ferrow_core::Db::Guard& guard, const char* key) {
  FERROW_TRY(query, guard.query("SELECT value FROM settings WHERE key=?1"));
  query.bind(1, std::string_view(key));
  FERROW_TRY(row, query.step());
  return row && query.is_text(0) ? query.text(0) : std::string();
}

tl::expected<void, std::string> set_in(ferrow_core::Db::Guard& guard, const char* key, const std::string& value) {
  FERROW_TRY(query, guard.query(
                        "INSERT INTO settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
  query.bind(1, std::string_view(key)).bind(2, std::string_view(value));
  return done(query.run());
}

}  // namespace

// Uses the catalogue that is current now. A caller whose facts were fetched earlier should name
// the catalogue it read the titles from.
tl::expected<void, std::string> update_next_all(ferrow_core::Db& db, const std::vector<NextUpdate>& updates,
                                                std::int64_t checked_at) {
  return update_next_all(db, current_catalogue(db), updates, checked_at);
}

tl::expected<void, std::string> update_next_all(ferrow_core::Db& db, const std::string& catalogue,
                                                const std::vector<NextUpdate>& updates, std::int64_t checked_at) {
  // Nothing to write, so the database's write lock is not taken.
  if (updates.empty()) return {};
  return in_transaction<void>(db, [&](ferrow_core::Db::Guard& guard) { return update_each(guard, catalogue, updates, checked_at); });
}

// Example: with no name stored and three rows without a catalogue, "tmdb" gives an empty previous,
// adopted 3 and no switch. A later "demo" gives previous "tmdb", adopted 0 and switched true, and
// stores the notice {"from":"tmdb","to":"demo"}; the three rows stay under "tmdb".
tl::expected<CatalogueRecorded, std::string> record_catalogue(ferrow_core::Db& db, const std::string& name) {
  return in_transaction<CatalogueRecorded>(db, [&](ferrow_core::Db::Guard& guard) -> tl::expected<CatalogueRecorded, std::string> {
    CatalogueRecorded recorded;
    FERROW_TRY(previous, setting_in(guard, catalogue_key));
    recorded.previous = previous;
    // The usual case, the same service answering again: nothing is written, and a notice the user
    // has not read yet stays.
    if (previous == name) return recorded;
    // Rows that record no catalogue were followed while the program knew none: before catalogues
    // were told apart there was only ever the one service, whose catalogue is this first one named.
    // A row that this catalogue already has is left as it was, not merged.
    FERROW_TRY(adopt, guard.query("UPDATE OR IGNORE watchlist SET catalogue=?1 WHERE catalogue=''"));
    adopt.bind(1, std::string_view(name));
    FERROW_TRY(adopted, adopt.run());
    recorded.adopted = adopted;
    // Stored in the same transaction as the adoption, so the rows never carry a name that the
    // settings failed to record.
    if (auto set = set_in(guard, catalogue_key, name); !set) return tl::unexpected(set.error());
    // Going from no name to a first one is not a switch and leaves no notice. A second switch
    // replaces the notice of the first.
    if (!previous.empty()) {
      recorded.switched = true;
      const auto notice = json{{"from", previous}, {"to", name}}.dump();
      if (auto set = set_in(guard, catalogue_notice_key, notice); !set) return tl::unexpected(set.error());
    }
    return recorded;
  });
}

}  // namespace store
}  // namespace duskreel_lib
