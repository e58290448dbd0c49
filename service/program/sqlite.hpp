#pragma once
// A thin layer over one SQLite connection: statements with bound parameters only, errors as
// values, and a write transaction that rolls back unless committed.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace duskreel_service::sqlite {

template <typename T = void>
using Result = tl::expected<T, std::string>;

class Statement {
 public:
  Statement(sqlite3* connection, sqlite3_stmt* statement) : connection_(connection), statement_(statement) {}
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1, as in the SQL text (?1, ?2, …).
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t number);
  // One step: true while a row is there.
  Result<bool> step();
  // Steps to the end.
  Result<> run();

  std::int64_t integer(int column) const;
  std::string text(int column) const;

 private:
  sqlite3* connection_;
  sqlite3_stmt* statement_;
  std::string bind_error_;
};

class Database {
 public:
  // Opens (creating when missing, mode 0600: it holds the users' links) and brings the schema to
  // `version`, refusing a file of a newer version untouched.
  static Result<std::unique_ptr<Database>> open(const std::filesystem::path& path, std::string_view schema,
                                                int version, std::chrono::milliseconds busy_wait);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  Result<Statement> prepare(std::string_view sql);
  Result<> execute(std::string_view sql);

 private:
  explicit Database(sqlite3* connection) : connection_(connection) {}
  sqlite3* connection_;
};

// BEGIN IMMEDIATE: the write lock is taken at the start, so a transaction never fails half-way
// on another writer (it waits the busy time instead).
class Transaction {
 public:
  static Result<Transaction> begin(Database& db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  ~Transaction();
  Result<> commit();

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  Database* db_;
};

}  // namespace duskreel_service::sqlite
