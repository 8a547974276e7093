#include "db_tool/db_access.h"

#include <string>

#include <gtest/gtest.h>

#include "test_support/tool_scratch.h"

namespace {

namespace fs = std::filesystem;
using test_support::filled_database;
using test_support::mode_of;
using test_support::read;
using test_support::scratch_dir;
using test_support::sql;
using test_support::write;

TEST(Inspect, TellsOursFromEverythingElse) {
  scratch_dir dir;
  ASSERT_TRUE(db_tool::create_database(dir.path() / "ours.db", {}, {}));
  write(dir.path() / "empty.db", "");
  write(dir.path() / "text.db",
        "not a database at all, but long enough to have a header......"
        "...........................................................");
  // A real SQLite header with another program's application id (zero).
  std::string header(100, '\0');
  header.replace(0, 16, std::string("SQLite format 3\0", 16));
  write(dir.path() / "other.db", header);
  fs::create_directory(dir.path() / "folder.db");

  struct test_case {
    const char* name;
    db_tool::file_kind want;
  };
  const test_case cases[] = {
      {"ours.db", db_tool::file_kind::ours},       {"empty.db", db_tool::file_kind::empty},
      {"missing.db", db_tool::file_kind::missing}, {"text.db", db_tool::file_kind::foreign},
      {"other.db", db_tool::file_kind::foreign},   {"folder.db", db_tool::file_kind::foreign},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db_tool::inspect(dir.path() / c.name), c.want);
  }
}

TEST(Inspect, TakesAnSqliteFileWithoutTablesForEmpty) {
  scratch_dir dir;
  struct test_case {
    const char* name;
    const char* setup;
    db_tool::file_kind want;
  };
  const test_case cases[] = {
      {"dropped table", "CREATE TABLE t (x); DROP TABLE t;", db_tool::file_kind::empty},
      {"a table", "CREATE TABLE t (x);", db_tool::file_kind::foreign},
      {"an empty table's index", "CREATE TABLE t (x); CREATE INDEX i ON t (x); DROP TABLE t;",
       db_tool::file_kind::empty},
      {"a view", "CREATE VIEW v AS SELECT 1;", db_tool::file_kind::foreign},
      {"another program's id", "PRAGMA application_id = 7; VACUUM;", db_tool::file_kind::foreign},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path() / (std::string(c.name) + ".db");
    sql(file, c.setup);
    ASSERT_GT(fs::file_size(file), 0u);
    EXPECT_EQ(db_tool::inspect(file), c.want);
  }
}

}  // namespace
