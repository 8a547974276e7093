/*
 * Exercises how a path is classified, how an opened database is told apart as ours, serviceable or
 * another program's, and which ways of opening are refused. Most tests walk a table of cases,
 * build each file in a scratch folder with raw SQL or plain bytes, and compare the outcome with
 * the wanted kind or a piece of the message. SCOPED_TRACE puts the case's name on a failure, since
 * the assertions in a loop share the same lines. The last test needs a second connection that
 * holds the lock while the tool tries to write.
 */
#include "db_tool/db_access.h"

#include <string>

#include <gtest/gtest.h>

#include "test_support/tool_scratch.h"

namespace {

namespace fs = std::filesystem;
using test_support::filled_database;
using test_support::read;
using test_support::scratch_dir;
using test_support::sql;
using test_support::write;

// The service's tables as a database made by hand has them: no application id, no version,
// plain-text passwords.
constexpr const char* service_layout =
    "CREATE TABLE users (name TEXT, password TEXT, uid INTEGER PRIMARY KEY, role TEXT);"
    "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER);"
    "CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER);"
    "INSERT INTO users VALUES ('ann', 'secret12', 1, 'admin');";

// The two files that are not SQLite fail for different reasons: text.db is longer than the 100
// bytes of an SQLite header but does not begin like one, while short.db, at 4 bytes, cannot hold a
// header at all. A database of ours without activities or users still has its tables, so it counts
// as `sqlite` and not as `empty`.
TEST(Inspect, TellsTheKindsOfPathApart) {
  scratch_dir dir;
  ASSERT_TRUE(db_tool::create_database(dir.path() / "ours.db", {}, {}));
  write(dir.path() / "empty.db", "");
  write(dir.path() / "text.db",
        "not a database at all, but long enough to have a header......"
        "...........................................................");
  write(dir.path() / "short.db", "tiny");
  fs::create_directory(dir.path() / "folder.db");

  struct test_case {
    const char* name;
    db_tool::file_kind want;
  };
  const test_case cases[] = {
      {"ours.db", db_tool::file_kind::sqlite},      {"empty.db", db_tool::file_kind::empty},
      {"missing.db", db_tool::file_kind::missing},  {"text.db", db_tool::file_kind::not_sqlite},
      {"short.db", db_tool::file_kind::not_sqlite}, {"folder.db", db_tool::file_kind::not_a_file},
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
  // Dropping a table drops its index with it, so the third case ends with nothing in its schema. A
  // view alone is content even though it is no table, and a foreign application id alone is enough
  // to keep a file without tables from being taken for empty.
  const test_case cases[] = {
      {"dropped table", "CREATE TABLE t (x); DROP TABLE t;", db_tool::file_kind::empty},
      {"a table", "CREATE TABLE t (x);", db_tool::file_kind::sqlite},
      {"an empty table's index", "CREATE TABLE t (x); CREATE INDEX i ON t (x); DROP TABLE t;",
       db_tool::file_kind::empty},
      {"a view", "CREATE VIEW v AS SELECT 1;", db_tool::file_kind::sqlite},
      {"another program's id", "PRAGMA application_id = 7; VACUUM;", db_tool::file_kind::sqlite},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path() / (std::string(c.name) + ".db");
    sql(file, c.setup);
    // A file of no bytes would be `empty` as well, so this makes sure that the answer comes from
    // looking into an SQLite file.
    ASSERT_GT(fs::file_size(file), 0u);
    EXPECT_EQ(db_tool::inspect(file), c.want);
  }
}

TEST(ReadFacts, TellsOursAServiceableFileAndAnotherProgramsApart) {
  struct test_case {
    const char* name;
    const char* setup;
    db_tool::database_kind kind;
    std::int64_t version;
    std::size_t missing_household;
  };
  // The second case shows that a user_version of its own does not make a file foreign, and that
  // columns without declared types are accepted. In the last one `tid INTEGER` lacks PRIMARY KEY,
  // so SQLite would not number new activities by itself, and the layout no longer counts as the
  // service's.
  const test_case cases[] = {
      {"made by hand", service_layout, db_tool::database_kind::serviceable, 0, 4},
      {"made by hand, with its own user_version",
       "PRAGMA user_version = 7; CREATE TABLE users (name, password, uid INTEGER PRIMARY KEY, "
       "role); CREATE TABLE activities (tid INTEGER PRIMARY KEY, name, points); CREATE TABLE "
       "history (uid, taskid, time, pointsGained);",
       db_tool::database_kind::serviceable, 7, 4},
      {"another program's tables", "CREATE TABLE notes (body TEXT);", db_tool::database_kind::other,
       0, 4},
      {"the layout under another application id",
       "PRAGMA application_id = 7; CREATE TABLE users (name, password, uid INTEGER PRIMARY KEY, "
       "role); CREATE TABLE activities (tid INTEGER PRIMARY KEY, name, points); CREATE TABLE "
       "history (uid, taskid, time, pointsGained);",
       db_tool::database_kind::other, 0, 4},
      {"activities without its own numbers",
       "CREATE TABLE users (name, password, uid INTEGER PRIMARY KEY, role); CREATE TABLE "
       "activities (tid INTEGER, name, points); CREATE TABLE history (uid, taskid, time, "
       "pointsGained);",
       db_tool::database_kind::other, 0, 4},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    const fs::path file = dir.path() / "data.db";
    sql(file, c.setup);
    auto db = db_tool::open_database(file, db_tool::access::read);
    // Another program's file is refused even for reading, so there are no facts to compare; the
    // wording of the refusal shows which kind was found.
    if (c.kind == db_tool::database_kind::other) {
      ASSERT_FALSE(db);
      EXPECT_NE(db.error().message.find("another program's database"), std::string::npos)
          << db.error().message;
      continue;
    }
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_EQ(db->facts.kind, c.kind);
    EXPECT_EQ(db->facts.version, c.version);
    EXPECT_EQ(db->facts.missing_household_tables.size(), c.missing_household);
  }
  // The counterpart of the cases above: a database the tool made itself has the current version,
  // every household table and no layout problems.
  scratch_dir dir;
  auto ours = db_tool::open_database(filled_database(dir), db_tool::access::read);
  ASSERT_TRUE(ours) << ours.error().message;
  EXPECT_EQ(ours->facts.kind, db_tool::database_kind::ours);
  EXPECT_EQ(ours->facts.version, db_tool::current_version);
  EXPECT_TRUE(ours->facts.missing_household_tables.empty());
  EXPECT_TRUE(ours->facts.layout_problems.empty());
}

TEST(OpenDatabase, WritesOnlyIntoOursAtTheVersionACommandNeeds) {
  struct test_case {
    const char* name;
    const char* setup;  // on a database of ours, or nullptr: the service layout by hand
    db_tool::access mode;
    std::int64_t min_version;
    const char* refused;  // nullptr: opened
  };
  // The file set to version 1 still has its household tables, so its refusal shows that the
  // version number decides and not the tables found. Version 9 is above current_version (2):
  // writing is refused, but reading is allowed, because `read` accepts ours at any version.
  const test_case cases[] = {
      {"read a file made by hand", nullptr, db_tool::access::read, 1, nullptr},
      {"write a file made by hand", nullptr, db_tool::access::write, 1,
       "is a database the service reads, but not yet one this tool changes (no application id, "
       "schema version 0); add what it lacks with: scorekeeper-db upgrade"},
      {"upgrade a file made by hand", nullptr, db_tool::access::upgrade, 1, nullptr},
      {"write ours", "", db_tool::access::write, 2, nullptr},
      {"write ours at version 1 for the household", "PRAGMA user_version = 1;",
       db_tool::access::write, 2,
       "is at schema version 1; this command needs version 2 (the household tables); add them "
       "with: scorekeeper-db upgrade"},
      {"write ours of a newer version", "PRAGMA user_version = 9;", db_tool::access::write, 1,
       "is at schema version 9, newer than this tool knows (2)"},
      {"read ours of a newer version", "PRAGMA user_version = 9;", db_tool::access::read, 1,
       nullptr},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    fs::path file = dir.path() / "data.db";
    if (c.setup == nullptr) {
      sql(file, service_layout);
    } else {
      // An empty setup leaves the filled database as it was made; the others change only its
      // user_version.
      file = filled_database(dir);
      sql(file, c.setup);
    }
    // The bytes are taken after the setup, so the comparison below shows that a refused opening
    // left the database file itself unchanged.
    const std::string before = read(file);
    auto db = db_tool::open_database(file, c.mode, c.min_version);
    if (c.refused == nullptr) {
      EXPECT_TRUE(db) << db.error().message;
      continue;
    }
    ASSERT_FALSE(db);
    EXPECT_NE(db.error().message.find(c.refused), std::string::npos) << db.error().message;
    EXPECT_EQ(read(file), before);
  }
}

// The service's own lock must not end a command without a word: after a moment the tool says it
// waits, and after 5 s it names the path and what to do.
TEST(OpenDatabase, ALockHeldTooLongIsToldAsOne) {
  scratch_dir dir;
  const fs::path db = filled_database(dir);
  auto holder = storage::open_connection(db.string());
  ASSERT_TRUE(holder);
  // In WAL mode an exclusive transaction keeps out other writers but not readers, which lets the
  // opening below succeed while the lock is held.
  ASSERT_TRUE(storage::exec_script(holder->get(), "BEGIN EXCLUSIVE"));
  auto opened = db_tool::open_database(db, db_tool::access::write);
  ASSERT_TRUE(opened) << opened.error().message;  // opening reads nothing that waits
  // This asks for the write lock at once, so it waits for the connection's full time limit before
  // it fails; the test takes that long to run. `holder` must stay open until then, or the lock
  // would be released and the transaction would begin.
  auto begun = storage::exec_script(opened->conn.get(), "BEGIN IMMEDIATE");
  ASSERT_FALSE(begun);
  const storage::db_error told = db_tool::explain(db, begun.error());
  EXPECT_NE(told.message.find("is locked: another program"), std::string::npos) << told.message;
  EXPECT_NE(told.message.find(db.string()), std::string::npos) << told.message;
  EXPECT_NE(told.message.find("nothing was changed"), std::string::npos) << told.message;
}

}  // namespace
