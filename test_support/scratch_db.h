#pragma once

// For the storage unit tests: a temporary folder (test_support/scratch_dir.h), a way to lay out a
// database file from a few lines of SQL, and a count of a connection's statements.

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "storage/sqlite.h"
#include "test_support/scratch_dir.h"

namespace test_support {

// The number of rows of `table` in the file at `path`, read through a connection of its own;
// -1 when that fails.
inline std::int64_t count_in(const std::string& path, std::string_view table) {
  auto conn = storage::open_connection(path);
  if (!conn) {
    return -1;
  }
  auto stmt = storage::prepare(conn->get(), "SELECT count(*) FROM " + std::string(table));
  if (!stmt) {
    return -1;
  }
  auto stepped = storage::step(stmt->get());
  if (!stepped || *stepped != SQLITE_ROW) {
    return -1;
  }
  return storage::read_cell_value(stmt->get(), 0).integer;
}

// Runs `sql` on the file at `path` (created when missing) through its own connection, closed
// again before returning, so the code under test starts from the file alone.
inline void lay_out(const std::string& path, std::string_view sql) {
  auto conn = storage::open_connection(path);
  ASSERT_TRUE(conn) << conn.error().message;
  auto done = storage::exec_script(conn->get(), sql);
  ASSERT_TRUE(done) << done.error().message;
}

// The statements that exist on `conn` now (kept or in use), and how many of them are in the
// middle of a run.
struct statements_count {
  int all = 0;
  int running = 0;
};
inline statements_count statements_on(sqlite3* conn) {
  statements_count n;
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn, nullptr); s != nullptr;
       s = sqlite3_next_stmt(conn, s)) {
    ++n.all;
    n.running += sqlite3_stmt_busy(s) != 0 ? 1 : 0;
  }
  return n;
}

inline void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace test_support
