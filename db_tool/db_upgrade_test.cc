/*
 * Runs db_tool::upgrade on database files in scratch directories and checks both the report it
 * returns and what queries then find in the file. The files are made by hand, current, one version
 * back, or of a kind the upgrade must refuse. Every call passes the same fixed time, because the
 * backup's name is made from the path, the old version and the time, so a test can work out the
 * name for itself. Where nothing should change, the file's content is read before and after and
 * compared.
 */
#include "db_tool/db_upgrade.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "db_tool/db_maintenance.h"
#include "db_tool/passwords.h"
#include "test_support/tool_scratch.h"

namespace {

namespace fs = std::filesystem;
using test_support::filled_database;
using test_support::mode_of;
using test_support::read;
using test_support::scratch_dir;
using test_support::sql;
using test_support::write;

// What the service's login reads, made by hand: no application id, plain-text passwords.
void by_hand(const fs::path& db) {
  sql(db,
      "CREATE TABLE users (name TEXT, password TEXT, uid INTEGER PRIMARY KEY, role TEXT);"
      "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER);"
      "CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER);"
      "INSERT INTO users VALUES ('ann', 'secret12', 1, 'admin'), ('bob', 'pw', 2, 'member');"
      "INSERT INTO activities (name, points) VALUES ('Dishes', 10);"
      "INSERT INTO history VALUES (1, 1, '2026-01-01', 10), (2, 1, '2026-01-02', 10);");
}

// Gives the rows as one string with a newline between them, so a query over two users is compared
// with a single literal.
std::string query(const fs::path& db, std::string_view query) {
  return test_support::rows_of(db, query);
}

// A constant rather than the clock, so that backup_name called in a test gives the same name as
// the one made inside upgrade.
const auto when = std::chrono::system_clock::from_time_t(1800000000);

TEST(Upgrade, MakesAFileMadeByHandOursAfterABackup) {
  scratch_dir dir;
  const fs::path db = dir.path() / "data.db";
  by_hand(db);
  const std::string before = read(db);
  auto report = db_tool::upgrade(db, true, when);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->from, 0);
  EXPECT_EQ(report->to, 2);
  EXPECT_EQ(report->added.size(), 2u);
  EXPECT_EQ(report->hashed, 2u);
  EXPECT_EQ(report->plain_left, 0u);
  EXPECT_EQ(report->journal_mode, "wal");
  ASSERT_TRUE(report->backup);
  EXPECT_EQ(*report->backup, db_tool::backup_name(db, 0, when));
  EXPECT_EQ(report->backup->filename().string().rfind("data.db.before-upgrade-0-", 0), 0u);
  // Owner read and write only: the copy still holds the passwords in plain text.
  EXPECT_EQ(mode_of(*report->backup), 0600u);
  // The backup holds the file as it was: the same rows, the passwords in plain text.
  EXPECT_EQ(query(*report->backup, "SELECT password FROM users ORDER BY uid"), "secret12\npw");
  // Still 0, which shows that the copy was taken before the upgrade wrote its own application id.
  EXPECT_EQ(query(*report->backup, "PRAGMA application_id"), "0");

  EXPECT_EQ(query(db, "PRAGMA application_id"), std::to_string(db_tool::application_id));
  EXPECT_EQ(query(db, "PRAGMA user_version"), "2");
  EXPECT_EQ(query(db, "SELECT generation FROM household_sync"), "1");
  // The two history rows inserted by hand carry rowids 1 and 2, hence 2.
  EXPECT_EQ(query(db, "SELECT highest FROM household_positions"), "2");
  for (const std::string& hash : {query(db, "SELECT password FROM users WHERE uid = 1"),
                                  query(db, "SELECT password FROM users WHERE uid = 2")}) {
    // This tests the form of the stored value, not that the old password still matches it.
    EXPECT_TRUE(db_tool::is_password_hash(hash)) << hash;
  }
  EXPECT_EQ(query(db, "SELECT count(*) FROM history"), "2");
  EXPECT_EQ(db_tool::check(db).outcome, db_tool::verdict::ready);
}

// A backup is expected exactly where something is to be written. The fourth case shows that this
// does not depend on the version: it stays at 2 with no step added, yet one password is hashed, so
// a backup is made. The third leaves the same password alone, counts it in plain_left and makes
// none.
TEST(Upgrade, StepsByVersionAndLeavesACurrentFileAsItIs) {
  struct test_case {
    const char* name;
    const char* setup;  // on a database of ours at version 2
    bool hash;
    std::int64_t from;
    std::size_t steps;
    bool backup;
    std::size_t hashed;
    std::size_t plain_left;
  };
  const test_case cases[] = {
      {"current", "", false, 2, 0, false, 0, 0},
      {"current, asked to hash with nothing to hash", "", true, 2, 0, false, 0, 0},
      {"current with a plain password, not asked",
       "UPDATE users SET password = 'hunter22' WHERE uid = 1;", false, 2, 0, false, 0, 1},
      {"current with a plain password, asked",
       "UPDATE users SET password = 'hunter22' WHERE uid = 1;", true, 2, 0, true, 1, 0},
      {"version 1", nullptr, false, 1, 1, true, 0, 0},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    const fs::path db = filled_database(dir);
    // A null setup asks for a version 1 file, while an empty string runs no statements and leaves
    // the filled database current.
    if (c.setup == nullptr) {
      test_support::to_version_1(db);
    } else {
      sql(db, c.setup);
    }
    const std::string before = read(db);
    auto report = db_tool::upgrade(db, c.hash, when);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->from, c.from);
    EXPECT_EQ(report->to, 2);
    EXPECT_EQ(report->added.size(), c.steps);
    EXPECT_EQ(report->backup.has_value(), c.backup);
    EXPECT_EQ(report->hashed, c.hashed);
    EXPECT_EQ(report->plain_left, c.plain_left);
    // Looks for the file under the expected name as well, so a report that disagrees with the
    // directory is caught.
    EXPECT_EQ(fs::exists(db_tool::backup_name(db, c.from, when)), c.backup);
    if (!c.backup) {
      EXPECT_EQ(read(db), before);
    }
    EXPECT_EQ(query(db, "PRAGMA user_version"), "2");
  }
}

// The upgrade is asked to hash passwords too, so a refusal has to come before either kind of
// change. The last case has all three tables and differs by its user_version of 3, one above what
// the tool knows.
TEST(Upgrade, RefusesWhatItCannotUpgradeAndChangesNothing) {
  struct test_case {
    const char* name;
    const char* content;  // nullptr: SQL below; "" an empty file
    const char* sql_text;
    const char* refused;
  };
  const test_case cases[] = {
      {"missing", nullptr, nullptr, "does not exist"},
      {"text", "a shopping list, long enough to fill the first hundred bytes of a header....",
       nullptr, "is not an SQLite database"},
      {"another program's", nullptr, "CREATE TABLE notes (body TEXT);",
       "is another program's database"},
      {"newer than the tool", nullptr,
       "CREATE TABLE users (name, password, uid INTEGER PRIMARY KEY, role); CREATE TABLE "
       "activities (tid INTEGER PRIMARY KEY, name, points); CREATE TABLE history (uid, taskid, "
       "time, pointsGained); PRAGMA application_id = 1397441602; PRAGMA user_version = 3;",
       "is at schema version 3, newer than this tool knows (2)"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    const fs::path db = dir.path() / "data.db";
    if (c.content != nullptr) {
      write(db, c.content);
    } else if (c.sql_text != nullptr) {
      sql(db, c.sql_text);
    }
    const std::string before = read(db);
    auto report = db_tool::upgrade(db, true, when);
    ASSERT_FALSE(report);
    EXPECT_NE(report.error().message.find(c.refused), std::string::npos) << report.error().message;
    EXPECT_EQ(read(db), before);
    // One entry, the database itself, or none in the missing case: a refusal leaves no backup or
    // other file behind and does not create the database.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}),
              c.content == nullptr && c.sql_text == nullptr ? 0 : 1);
  }
}

}  // namespace
