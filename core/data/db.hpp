#pragma once
// The one SQLite connection of the application, behind one lock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "core/data/schema.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace ferrow_core {

struct CacheEntry {
  std::string body;
  std::int64_t fetched_at = 0;
};

// Why a database file could not be opened, so start-up can say what the user may do about it.
struct OpenError {
  enum class Kind {
    busy,      // another program holds it longer than the busy wait
    unusable,  // not a database, damaged, or not readable and writable here
    newer,     // written by a newer version of the program, whose tables this one cannot know
  };
  Kind kind;
  std::string text;
};

class Db {
 public:
  class Query;
  class Guard;

  // How long a statement waits for another connection (the command line, a second program) to
  // let go of the file before it fails with busy_text.
  static constexpr std::chrono::milliseconds busy_wait{5000};
  static constexpr const char* busy_text =
      "the database is in use by another program and did not come free within 5 seconds";

  // Opens (creating if needed) the file and checks its schema version before writing anything:
  // a file of a newer version is refused untouched. Then sets the pragmas, creates the core
  // tables, runs the entries of the schema list in order (each batch; each migration the file has
  // not had yet, in its own transaction), and records the version. The first failure is the answer;
  // a failed migration is rolled back, what ran before it is not.
  static tl::expected<std::shared_ptr<Db>, OpenError> open(const std::filesystem::path& path,
                                                           const std::vector<SchemaStep>& schema_list,
                                                           int schema_version);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  std::optional<std::string> setting(std::string_view key);
  std::string setting_or(std::string_view key, std::string_view fallback);
  tl::expected<void, std::string> set_setting(std::string_view key, std::string_view value);
  std::vector<std::pair<std::string, std::string>> all_settings();
  bool mark_notified(std::string_view id, std::string_view day);
  std::optional<CacheEntry> cache_get(std::string_view url);
  // A cache that cannot be written only costs a later fetch: the failure is logged, not answered.
  void cache_put(std::string_view url, std::string_view body, std::int64_t fetched_at);
  // Drops the stored answers fetched before `before_ms` (milliseconds since 1970); how many went,
  // or the database's error.
  tl::expected<int, std::string> cache_drop_before(std::int64_t before_ms);

  // Holds the lock for the statements of one caller (the watchlist store runs its own this way).
  Guard lock();

 private:
  explicit Db(sqlite3* connection);
  sqlite3_stmt* cached_statement(std::string_view sql, std::string& error);

  struct CachedStatement {
    std::string sql;
    sqlite3_stmt* statement;
  };
  static constexpr size_t statement_cache_capacity = 16;

  std::mutex mutex_;
  sqlite3* connection_;
  std::list<CachedStatement> statements_;  // most recently used first
};

// One prepared statement in use; reset and unbound when it goes out of scope so the cache can
// hand it out again.
class Db::Query {
 public:
  Query(Query&& other) noexcept;
  Query& operator=(Query&&) = delete;
  ~Query();

  Query& bind(int index, std::int64_t value);
  Query& bind(int index, double value);
  Query& bind(int index, std::string_view value);
  Query& bind(int index, std::nullopt_t);
  template <typename T>
  Query& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
  }

  // true: a row is ready; false: the statement is done.
  tl::expected<bool, std::string> step();
  // Runs to completion; the number of rows changed.
  tl::expected<int, std::string> run();

  bool is_null(int column) const;
  bool is_text(int column) const;
  bool is_integer(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;

 private:
  friend class Db::Guard;
  Query(sqlite3* connection, sqlite3_stmt* statement);
  sqlite3* connection_;
  sqlite3_stmt* statement_;
  std::string bind_error_;
};

class Db::Guard {
 public:
  tl::expected<Query, std::string> query(std::string_view sql);

 private:
  friend class Db;
  explicit Guard(Db& db);
  Db* db_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace ferrow_core
