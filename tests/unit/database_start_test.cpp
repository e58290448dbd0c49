// The database at start: moving a file aside keeps all of it, its write-ahead log included.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>

#include "core/start/database_start.hpp"
#include "tests/support/support.hpp"

using test_support::TempDir;

namespace {

int rows_in(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* count = nullptr;
  int rows = -1;
  if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM t", -1, &count, nullptr) == SQLITE_OK && sqlite3_step(count) == SQLITE_ROW)
    rows = sqlite3_column_int(count, 0);
  sqlite3_finalize(count);
  sqlite3_close(db);
  return rows;
}

// A program killed while writing leaves rows only in the log beside the file; moved aside
// without it, they would be lost.
TEST(MoveAside, TheFileMovesWithItsLogAndNothingIsLost) {
  TempDir dir;
  const auto file = dir / "ferrow.sqlite";
  const auto killed = dir / "killed";
  std::filesystem::create_directories(killed);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (x); "
                         "INSERT INTO t VALUES (1), (2), (3)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The files as a kill leaves them: copied while the writer still has them open.
  for (const char* name : {"ferrow.sqlite", "ferrow.sqlite-wal", "ferrow.sqlite-shm"})
    std::filesystem::copy_file(dir / name, killed / name);
  sqlite3_close(writer);

  const auto moved = ferrow_core::move_aside(killed / "ferrow.sqlite", ".unusable-test");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, killed / "ferrow.sqlite.unusable-test");
  EXPECT_FALSE(std::filesystem::exists(killed / "ferrow.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(killed / "ferrow.sqlite-wal"));
  EXPECT_EQ(rows_in(*moved), 3);
}

TEST(MoveAside, AFileThatCannotBeMovedIsNamed) {
  TempDir dir;
  std::ofstream(dir / "ferrow.sqlite") << "x";
  // A folder that holds something cannot be renamed over.
  std::filesystem::create_directories(dir / "ferrow.sqlite.aside" / "full");
  const auto moved = ferrow_core::move_aside(dir / "ferrow.sqlite", ".aside");
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().starts_with("cannot move " + (dir / "ferrow.sqlite").string() + " aside: "))
      << moved.error();
  EXPECT_TRUE(std::filesystem::exists(dir / "ferrow.sqlite"));
}

}  // namespace
