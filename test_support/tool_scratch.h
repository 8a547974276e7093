#pragma once

// For the database tool's unit tests: small file helpers and a database of ours with known rows,
// made in a temporary folder (test_support/scratch_dir.h).

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "db_tool/db_file.h"
#include "storage/sqlite.h"
#include "test_support/scratch_dir.h"

namespace test_support {

inline void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs SQL on any file through the storage layer; fails the test on an error.
inline void sql(const std::filesystem::path& file, std::string_view statements) {
  auto conn = storage::open_connection(file.string());
  ASSERT_TRUE(conn) << conn.error().message;
  auto done = storage::exec_script(conn->get(), statements);
  ASSERT_TRUE(done) << done.error().message;
}

// The rows of a query, "|" between columns and "\n" between rows, every value as SQLite writes it
// as text (NULL as "NULL").
inline std::string rows_of(const std::filesystem::path& file, std::string_view query) {
  auto conn = storage::open_connection(file.string());
  EXPECT_TRUE(conn) << conn.error().message;
  if (!conn) {
    return "";
  }
  auto stmt = storage::prepare(conn->get(), query);
  EXPECT_TRUE(stmt) << stmt.error().message;
  if (!stmt) {
    return "";
  }
  std::string out;
  while (sqlite3_step(stmt->get()) == SQLITE_ROW) {
    out += out.empty() ? "" : "\n";
    for (int i = 0; i < sqlite3_column_count(stmt->get()); ++i) {
      const unsigned char* text = sqlite3_column_text(stmt->get(), i);
      out +=
          (i > 0 ? "|" : "") + (text == nullptr ? std::string("NULL")
                                                : std::string(reinterpret_cast<const char*>(text)));
    }
  }
  return out;
}

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return 0;
  }
  return st.st_mode & 07777;
}

// A database of ours with two users, two activities and three completions of known times.
inline std::filesystem::path filled_database(const scratch_dir& dir) {
  const std::filesystem::path db = dir.path() / "data.db";
  auto made =
      db_tool::create_database(db, {{"Dishes", 10}, {"Run", 1}},
                               {{"alice", "member", "password a"}, {"bob", "admin", "password b"}});
  EXPECT_TRUE(made) << made.error().message;
  sql(db,
      "INSERT INTO history VALUES (1, 1, '2026-12-20T08:00:00.000Z', 10);"
      "INSERT INTO history VALUES (2, 2, '2026-12-21T08:00:00.000Z', 1);"
      "INSERT INTO history VALUES (1, 9, '2026-12-19T08:00:00.000Z', 4);");
  return db;
}

// Takes a database of ours back to schema version 1, as the tool made it before the household
// tables: their tables and triggers go.
inline void to_version_1(const std::filesystem::path& db) {
  sql(db,
      "DROP TRIGGER household_completion_removed; DROP TRIGGER household_completion_changed;"
      "DROP TRIGGER household_activity_removed; DROP TRIGGER household_user_removed;"
      "DROP TRIGGER household_position_taken; DROP TRIGGER household_position_reused;"
      "DROP TABLE household_chores; DROP TABLE household_turns; DROP TABLE household_sync;"
      "DROP TABLE household_positions; PRAGMA user_version = 1;");
}

}  // namespace test_support
