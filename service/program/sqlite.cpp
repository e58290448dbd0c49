/*
 * Wraps an SQLite connection so that failures come back as values and handles are released by
 * destructors. Database::open creates the file, checks its schema version and upgrades it inside a
 * Transaction; after that, callers prepare a Statement, bind its parameters, step it and read
 * columns while a row is there. A Statement or Transaction uses the connection of its Database and
 * must be destroyed before it. Nothing here locks: callers have to keep two threads off one
 * connection.
 */
#include "service/program/sqlite.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

namespace duskreel_service::sqlite {
namespace {

// The message belongs to the connection's latest call, so it must be read before another call
// replaces it.
std::string error_of(sqlite3* connection) { return sqlite3_errmsg(connection); }

// SQLite gives the -wal and -shm files the database file's mode: made private here first.
Result<> create_private(const std::filesystem::path& path) {
  // The mode counts only when the file is created; an existing file keeps its own. O_NOFOLLOW
  // makes the open fail when the last part of the path is a symbolic link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return tl::unexpected(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno)));
  ::close(fd);
  return {};
}

// A database that never had a version set answers 0, which is how open recognises a new file.
Result<int> stored_version(Database& db) {
  auto statement = db.prepare("PRAGMA user_version");
  if (!statement) return tl::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return tl::unexpected(row.error());
  return *row ? static_cast<int>(statement->integer(0)) : 0;
}

}  // namespace

// The source is left with a null statement, which sqlite3_finalize ignores, so the statement is
// finalized once.
Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      statement_(std::exchange(other.statement_, nullptr)),
      bind_error_(std::move(other.bind_error_)) {}

Statement::~Statement() { sqlite3_finalize(statement_); }

// SQLITE_TRANSIENT makes SQLite copy the text, so a temporary may be bound. A failure does not
// break the chain: the first one is kept and the next step returns it.
Statement& Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK &&
      bind_error_.empty())
    bind_error_ = error_of(connection_);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t number) {
  if (sqlite3_bind_int64(statement_, index, number) != SQLITE_OK && bind_error_.empty())
    bind_error_ = error_of(connection_);
  return *this;
}

Result<bool> Statement::step() {
  if (!bind_error_.empty()) return tl::unexpected(bind_error_);
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return tl::unexpected(error_of(connection_));
}

Result<> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return {};
  }
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::string Statement::text(int column) const {
  // The text is fetched before its length because that call may convert the value. An SQL NULL
  // gives a null pointer and reads as an empty string.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
}

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& path, std::string_view schema,
                                                 int version, std::chrono::milliseconds busy_wait) {
  if (auto created = create_private(path); !created) return tl::unexpected(created.error());
  sqlite3* connection = nullptr;
  // Callers hold their own lock around the connection.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &connection, flags, nullptr) != SQLITE_OK) {
    std::string error = connection ? error_of(connection) : "out of memory";
    // A failed open can still hand back a connection that needs closing; closing null does
    // nothing.
    sqlite3_close(connection);
    return tl::unexpected(fmt::format("cannot open {}: {}", path.string(), error));
  }
  std::unique_ptr<Database> db(new Database(connection));
  sqlite3_busy_timeout(connection, static_cast<int>(busy_wait.count()));
  const auto failed = [&path](const std::string& error) {
    return tl::unexpected(fmt::format("cannot use {}: {}", path.string(), error));
  };
  // The version is read before the journal mode is set, since switching to WAL writes to the file.
  auto stored = stored_version(*db);
  if (!stored) return failed(stored.error());
  if (*stored > version)
    return failed(fmt::format("it was written by a newer duskreel-service (schema version {}; this one knows up to {})",
                              *stored, version));
  if (auto wal = db->execute("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON"); !wal) return failed(wal.error());
  // Schema and version number are committed together, so an interrupted upgrade leaves neither.
  // Two processes may both read the old version, and the second then runs the schema again, so the
  // schema must tolerate a repeat.
  if (*stored < version) {
    auto transaction = Transaction::begin(*db);
    if (!transaction) return failed(transaction.error());
    if (auto made = db->execute(schema); !made) return failed(made.error());
    if (auto noted = db->execute(fmt::format("PRAGMA user_version={}", version)); !noted) return failed(noted.error());
    if (auto done = transaction->commit(); !done) return failed(done.error());
  }
  return db;
}

Database::~Database() { sqlite3_close(connection_); }

// Only the first statement in the text is compiled; use execute for several.
Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return tl::unexpected(error_of(connection_));
  }
  return Statement(connection_, statement);
}

Result<> Database::execute(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  const std::string text(sql);
  if (sqlite3_exec(connection_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return tl::unexpected(error_of(connection_));
  return {};
}

Result<Transaction> Transaction::begin(Database& db) {
  if (auto begun = db.execute("BEGIN IMMEDIATE"); !begun) return tl::unexpected(begun.error());
  return Transaction(db);
}

Transaction::~Transaction() {
  // db_ is null after a successful commit or a move, and then there is nothing to roll back.
  if (db_) (void)db_->execute("ROLLBACK");
}

// A commit that fails leaves the transaction to the destructor's rollback.
Result<> Transaction::commit() {
  auto done = db_->execute("COMMIT");
  if (done) db_ = nullptr;
  return done;
}

}  // namespace duskreel_service::sqlite
