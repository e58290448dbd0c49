/*
 * Opens a SQLite file, brings its tables up to the expected version, then runs small reads and
 * writes on that one connection. An operation takes a Guard, which holds the mutex, asks it for a
 * Query on a cached prepared statement, binds values and steps. The Query must end before its
 * Guard, because resetting the statement touches the shared connection; declaring the guard first
 * gives that order. Bind failures wait in the Query and surface at the next step.
 */
#include "core/data/db.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/base/log.hpp"

namespace ferrow_core {
namespace {

// foreign_keys belongs to the connection, not the file, so this batch has to run at every open. It
// also has to stay outside a transaction, where SQLite does not change the journal mode or
// foreign_keys.
constexpr const char* pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;";
constexpr const char* core_tables[] = {
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS notif_log (id TEXT NOT NULL, day TEXT NOT NULL, PRIMARY KEY (id, day))",
    "CREATE TABLE IF NOT EXISTS http_cache (url TEXT PRIMARY KEY, body TEXT NOT NULL, fetched_at INTEGER NOT NULL)",
    // Old answers are found without reading every body (a row's fetch time is stored after it).
    "CREATE INDEX IF NOT EXISTS http_cache_by_age ON http_cache (fetched_at)",
};

std::string error_of(sqlite3* connection) {
  // The low byte is the primary result code; an extended one such as 517 (SQLITE_BUSY_SNAPSHOT)
  // masks to 5, SQLITE_BUSY.
  const int code = sqlite3_errcode(connection) & 0xFF;
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return Db::busy_text;
  return sqlite3_errmsg(connection);
}

OpenError::Kind kind_of(sqlite3* connection) {
  const int code = sqlite3_errcode(connection) & 0xFF;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED ? OpenError::Kind::busy : OpenError::Kind::unusable;
}

// The version the file records; reading it touches nothing, and fails on a file that is not a database.
tl::expected<int, std::string> stored_version(sqlite3* connection) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection, "PRAGMA user_version", -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return tl::unexpected(error_of(connection));
  }
  const int rc = sqlite3_step(statement);
  // The column is read before the finalize, which frees the row. After a failed step, finalize
  // reports the same failure again, so error_of can still read it below.
  const int version = rc == SQLITE_ROW ? sqlite3_column_int(statement, 0) : 0;
  sqlite3_finalize(statement);
  if (rc != SQLITE_ROW) return tl::unexpected(error_of(connection));
  return version;
}

tl::expected<void, std::string> run_batch(sqlite3* connection, const std::string& sql) {
  if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return {};
  return tl::unexpected(error_of(connection));
}

// A migration and the version it brings, in one transaction.
tl::expected<void, std::string> migrate(sqlite3* connection, const SchemaStep& step) {
  // IMMEDIATE takes the write lock up front, so waiting for another writer happens here and not
  // halfway through the step. If it fails there is no transaction to roll back.
  if (auto begun = run_batch(connection, "BEGIN IMMEDIATE"); !begun) return begun;
  auto done = run_batch(connection, step.sql);
  // user_version is part of the transaction, so a rollback takes the new number back together with
  // the tables.
  if (done) done = run_batch(connection, fmt::format("PRAGMA user_version={}", step.to_version));
  if (done) done = run_batch(connection, "COMMIT");
  // The result of the rollback is ignored because SQLite may already have ended the transaction
  // itself, and the first error is the one worth telling.
  if (!done) {
    const auto error = done.error();
    (void)run_batch(connection, "ROLLBACK");
    return tl::unexpected(fmt::format("the update of the database to version {} failed: {}", step.to_version, error));
  }
  return {};
}

}  // namespace

tl::expected<std::shared_ptr<Db>, OpenError> Db::open(const std::filesystem::path& path,
                                                      const std::vector<SchemaStep>& schema_list,
                                                      int schema_version) {
  sqlite3* connection = nullptr;
  // The lock in Db serialises every use, so SQLite's own connection mutex is not wanted.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  // A failed open usually still yields a handle, which carries the error and must be closed;
  // without memory for one it is null, and closing null does nothing.
  if (sqlite3_open_v2(path.c_str(), &connection, flags, nullptr) != SQLITE_OK) {
    OpenError error{connection ? kind_of(connection) : OpenError::Kind::unusable,
                    connection ? error_of(connection) : "out of memory"};
    sqlite3_close(connection);
    return tl::unexpected(error);
  }
  // From here the Db owns the connection, so each early return below closes it.
  std::shared_ptr<Db> db(new Db(connection));
  // Set before the first statement, so that even reading the version waits for a busy file.
  sqlite3_busy_timeout(connection, static_cast<int>(busy_wait.count()));
  const auto unusable = [connection](std::string text) {
    return tl::unexpected(OpenError{kind_of(connection), std::move(text)});
  };
  auto version = stored_version(connection);
  if (!version) return unusable(version.error());
  if (*version > schema_version)
    return tl::unexpected(OpenError{OpenError::Kind::newer,
                                    fmt::format("it was written by a newer version of the program (schema version "
                                                "{}; this one knows up to {})",
                                                *version, schema_version)});
  std::vector<SchemaStep> steps{pragmas};
  steps.insert(steps.end(), std::begin(core_tables), std::end(core_tables));
  steps.insert(steps.end(), schema_list.begin(), schema_list.end());
  for (const auto& step : steps) {
    // Compared with the version read at the start. With 2 in the file, migrations to 1 and 2 are
    // skipped and the one to 3 runs; a new file reads 0 and gets them all.
    if (step.to_version > 0 && step.to_version <= *version) continue;  // the file has it already
    auto done = step.to_version > 0 ? migrate(connection, step) : run_batch(connection, step.sql);
    if (!done) return unusable(done.error());
  }
  // Covers a schema version that no migration brought, for instance a new file whose list holds
  // plain batches alone. After a migration to the same number it just writes it again.
  if (*version < schema_version) {
    if (auto done = run_batch(connection, fmt::format("PRAGMA user_version={}", schema_version)); !done)
      return unusable(done.error());
  }
  return db;
}

Db::Db(sqlite3* connection) : connection_(connection) {}

Db::~Db() {
  // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
  // ones.
  for (auto& cached : statements_) sqlite3_finalize(cached.statement);
  sqlite3_close(connection_);
}

// The mutex is not recursive: a thread that holds a Guard must not call setting, cache_get or
// another operation that locks for itself.
Db::Guard Db::lock() { return Guard(*this); }

// Finds a statement by its exact SQL text, or prepares and stores it; the caller must hold the
// lock. The list is kept in order of use, and a linear search is enough for its 16 entries. On
// failure it returns null and fills in the error.
sqlite3_stmt* Db::cached_statement(std::string_view sql, std::string& error) {
  for (auto it = statements_.begin(); it != statements_.end(); ++it) {
    if (it->sql == sql) {
      // Splicing moves the node to the front without copying it or preparing the statement again.
      statements_.splice(statements_.begin(), statements_, it);
      return it->statement;
    }
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(connection_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &statement, nullptr) != SQLITE_OK) {
    error = error_of(connection_);
    sqlite3_finalize(statement);
    return nullptr;
  }
  // Makes room only once the new statement is prepared, so bad SQL evicts nothing. The 17th
  // distinct text finalizes the one unused for longest.
  if (statements_.size() == statement_cache_capacity) {
    sqlite3_finalize(statements_.back().statement);
    statements_.pop_back();
  }
  statements_.push_front({std::string(sql), statement});
  return statement;
}

// --- Guard and Query ---

Db::Guard::Guard(Db& db) : db_(&db), lock_(db.mutex_) {}

// The Query borrows a statement that the cache owns. Two live queries with the same text would
// share its bindings and position, so finish one before asking for the same text again.
tl::expected<Db::Query, std::string> Db::Guard::query(std::string_view sql) {
  std::string error;
  sqlite3_stmt* statement = db_->cached_statement(sql, error);
  if (!statement) return tl::unexpected(error);
  return Query(db_->connection_, statement);
}

Db::Query::Query(sqlite3* connection, sqlite3_stmt* statement) : connection_(connection), statement_(statement) {}

Db::Query::Query(Query&& other) noexcept
    : connection_(other.connection_), statement_(other.statement_), bind_error_(std::move(other.bind_error_)) {
  // The moved-from Query must not reset the statement that the new one is using.
  other.statement_ = nullptr;
}

Db::Query::~Query() {
  if (!statement_) return;
  // A reset also ends the read that a half-stepped SELECT keeps open. It leaves the bindings in
  // place, so they are cleared separately, or the next user could inherit old values.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

namespace {
// Keeps the first failure, so a chain of binds reports its original cause.
void note(int rc, sqlite3* connection, std::string& error) {
  if (rc != SQLITE_OK && error.empty()) error = sqlite3_errmsg(connection);
}
}  // namespace

Db::Query& Db::Query::bind(int index, std::int64_t value) {
  note(sqlite3_bind_int64(statement_, index, value), connection_, bind_error_);
  return *this;
}

Db::Query& Db::Query::bind(int index, double value) {
  note(sqlite3_bind_double(statement_, index, value), connection_, bind_error_);
  return *this;
}

Db::Query& Db::Query::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call.
  note(sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
       connection_, bind_error_);
  return *this;
}

Db::Query& Db::Query::bind(int index, std::nullopt_t) {
  note(sqlite3_bind_null(statement_, index), connection_, bind_error_);
  return *this;
}

tl::expected<bool, std::string> Db::Query::step() {
  // A statement with a failed bind is never run, as the parameter would count as NULL.
  if (!bind_error_.empty()) return tl::unexpected(bind_error_);
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return tl::unexpected(error_of(connection_));
}

tl::expected<int, std::string> Db::Query::run() {
  for (;;) {
    auto row = step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return sqlite3_changes(connection_);
  }
}

bool Db::Query::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
bool Db::Query::is_text(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_TEXT; }
bool Db::Query::is_integer(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_INTEGER; }
std::int64_t Db::Query::integer(int column) const { return sqlite3_column_int64(statement_, column); }
double Db::Query::real(int column) const { return sqlite3_column_double(statement_, column); }

std::string Db::Query::text(int column) const {
  // The text is fetched before its byte count, since fetching may convert the value and change its
  // length. SQL NULL gives a null pointer, returned as an empty string.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return data ? std::string(data, static_cast<size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
}

// --- operations: one statement each, under the lock ---

std::optional<std::string> Db::setting(std::string_view key) {
  auto guard = lock();
  auto query = guard.query("SELECT value FROM settings WHERE key=?1");
  if (!query) return std::nullopt;
  query->bind(1, key);
  auto row = query->step();
  // A failed read, a missing key and a value not stored as text look the same to the caller.
  if (!row || !*row || !query->is_text(0)) return std::nullopt;
  return query->text(0);
}

std::string Db::setting_or(std::string_view key, std::string_view fallback) {
  auto value = setting(key);
  // A stored empty string is returned as it is; the fallback replaces only an absent or unreadable
  // value.
  return value ? *value : std::string(fallback);
}

tl::expected<void, std::string> Db::set_setting(std::string_view key, std::string_view value) {
  auto guard = lock();
  auto query = guard.query(
      "INSERT INTO settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  if (!query) return tl::unexpected(query.error());
  query->bind(1, key).bind(2, value);
  if (auto done = query->run(); !done) return tl::unexpected(done.error());
  return {};
}

std::vector<std::pair<std::string, std::string>> Db::all_settings() {
  std::vector<std::pair<std::string, std::string>> out;
  auto guard = lock();
  auto query = guard.query("SELECT key, value FROM settings");
  if (!query) return out;
  for (;;) {
    auto row = query->step();
    // An error partway gives an empty list, not the rows read so far.
    if (!row) return {};
    if (!*row) break;
    if (query->is_text(0) && query->is_text(1)) out.emplace_back(query->text(0), query->text(1));
  }
  return out;
}

bool Db::mark_notified(std::string_view id, std::string_view day) {
  auto guard = lock();
  auto query = guard.query("INSERT OR IGNORE INTO notif_log(id, day) VALUES(?1, ?2)");
  if (!query) return false;
  query->bind(1, id).bind(2, day);
  auto changed = query->run();
  // The primary key makes a repeated id and day an ignored insert with 0 changes, so the first
  // call for a pair answers true and later ones false. A database error also answers false.
  return changed && *changed != 0;
}

std::optional<CacheEntry> Db::cache_get(std::string_view url) {
  auto guard = lock();
  auto query = guard.query("SELECT body, fetched_at FROM http_cache WHERE url=?1");
  if (!query) return std::nullopt;
  query->bind(1, url);
  auto row = query->step();
  if (!row || !*row || query->is_null(0)) return std::nullopt;
  return CacheEntry{query->text(0), query->integer(1)};
}

void Db::cache_put(std::string_view url, std::string_view body, std::int64_t fetched_at) {
  auto guard = lock();
  auto query = guard.query(
      "INSERT INTO http_cache(url, body, fetched_at) VALUES(?1,?2,?3) ON CONFLICT(url) DO UPDATE SET "
      "body=excluded.body, fetched_at=excluded.fetched_at");
  if (!query) return;
  query->bind(1, url).bind(2, body).bind(3, fetched_at);
  if (auto done = query->run(); !done) log::get("ferrow_core::db")->warn("the answer cache was not written: {}", done.error());
}

tl::expected<int, std::string> Db::cache_drop_before(std::int64_t before_ms) {
  auto guard = lock();
  // The bound is exclusive: with 1000, a row fetched at 999 goes and one at 1000 stays.
  auto query = guard.query("DELETE FROM http_cache WHERE fetched_at < ?1");
  if (!query) return tl::unexpected(query.error());
  query->bind(1, before_ms);
  return query->run();
}

}  // namespace ferrow_core
