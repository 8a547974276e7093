/*
 * Builds small SQLite files in a scratch directory, changes or damages them, and holds what
 * db_tool::check reports against an expected verdict, summary and details; a last test does the
 * same kind of thing for db_tool::backup. The files range from ones that pass, through ones the
 * service reads but an upgrade would change, to ones it cannot use. Where cases sit in a table,
 * each gets a scratch directory of its own, so no damage carries over to the next. Messages are
 * compared as text, so rewording one in the tool means changing it here too.
 */
#include "db_tool/db_maintenance.h"

#include <iterator>
#include <string>
#include <vector>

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

// Extra tables and indexes leave a database ready, but an extra or moved column makes it unusable:
// the columns of a table must match what the service reads, in number and in order.
TEST(Check, FindsWhatTheServiceCouldNotRead) {
  struct test_case {
    const char* name;
    const char* change;
    const char* want;  // nullptr: sound
  };
  const test_case cases[] = {
      {"as made", "", nullptr},
      {"extra table and index", "CREATE TABLE notes (x); CREATE INDEX hi ON history (uid);",
       nullptr},
      {"missing table", "DROP TABLE history;", "schema: the table history is missing"},
      {"columns in another order",
       "DROP TABLE activities; CREATE TABLE activities (name TEXT, tid INTEGER PRIMARY KEY, "
       "points INTEGER);",
       "schema: the table activities has the columns (name, tid, points); the service reads (tid, "
       "name, points)"},
      {"an extra column", "ALTER TABLE users ADD COLUMN email TEXT;", "the table users has"},
      {"tid not the row number",
       "DROP TABLE activities; CREATE TABLE activities (tid INTEGER, name TEXT, points INTEGER);",
       "activities.tid is not INTEGER PRIMARY KEY"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    const fs::path db = filled_database(dir);
    sql(db, c.change);
    const db_tool::check_report report = db_tool::check(db);
    if (c.want == nullptr) {
      EXPECT_EQ(report.outcome, db_tool::verdict::ready) << report.summary;
      // Compared whole, so this line has to follow when the tool's current schema version goes up
      // from 2.
      EXPECT_EQ(report.summary, db.string() + ": ok (integrity, tables, schema version 2)");
      continue;
    }
    EXPECT_EQ(report.outcome, db_tool::verdict::unusable);
    // Each change breaks one table in one way, which keeps the count at 1. A new case that spoils
    // two things needs another summary and another size below.
    EXPECT_EQ(report.summary, db.string() + ": 1 problem; the service cannot read its tables");
    // An ASSERT, since front() on an empty vector is undefined.
    ASSERT_EQ(report.details.size(), 1u);
    EXPECT_NE(report.details.front().find(c.want), std::string::npos) << report.details.front();
  }
}

// A file the service reads but the tool has not made its own, or an older one of ours: check
// says what it lacks and how to add it, and never changes it.
TEST(Check, SaysWhatAnUpgradeWouldAdd) {
  struct test_case {
    const char* name;
    const char* setup;
    bool by_hand;  // the service's tables made by hand, not a database of ours
    // The details in order. The last entry holds the placeholder DB, which the loop swaps for the
    // case's real path.
    std::vector<std::string> want;
  };
  const test_case cases[] = {
      {"made by hand",
       "INSERT INTO users VALUES ('ann', 'secret12', 1, 'admin'), ('bob', 'pw', 2, 'member');",
       true,
       {"no application id: the tool's mark on a database it looks after",
        "schema version 0 (user_version); this tool makes version 2",
        "no household tables (household_chores, household_turns, household_sync, "
        "household_positions): repeating chores and turns need them",
        "2 of 2 users have a plain-text password: the service accepts it, but anyone who can "
        "read the file reads it",
        "add what it lacks with: scorekeeper-db upgrade DB --hash-passwords (it takes a backup "
        "first)"}},
      {"ours at version 1",
       nullptr,
       false,
       {"schema version 1 (user_version); this tool makes version 2",
        "no household tables (household_chores, household_turns, household_sync, "
        "household_positions): repeating chores and turns need them",
        "add what it lacks with: scorekeeper-db upgrade DB (it takes a backup first)"}},
      {"ours with a plain-text password",
       "UPDATE users SET password = 'hunter22' WHERE uid = 1;",
       false,
       {"1 of 2 users have a plain-text password: the service accepts it, but anyone who can "
        "read the file reads it",
        "add what it lacks with: scorekeeper-db upgrade DB --hash-passwords"}},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    fs::path db = dir.path() / "data.db";
    if (c.by_hand) {
      sql(db,
          "CREATE TABLE users (name TEXT, password TEXT, uid INTEGER PRIMARY KEY, role TEXT);"
          "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER);"
          "CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER);");
    } else {
      db = filled_database(dir);
    }
    // A null setup selects the version 1 case; otherwise the setup is SQL run on top of whichever
    // database was made above.
    if (c.setup == nullptr) {
      test_support::to_version_1(db);
    } else {
      sql(db, c.setup);
    }
    // Taken after all the set-up, so a difference in the bytes at the end can only come from check
    // itself.
    const std::string before = read(db);
    const db_tool::check_report report = db_tool::check(db);
    EXPECT_EQ(report.outcome, db_tool::verdict::upgrade_advised) << report.summary;
    // rfind with position 0 can match only at the very start, so this tests for a prefix: the rest
    // of the summary is free to vary.
    EXPECT_EQ(report.summary.rfind(db.string() + ": the service reads it, but it ", 0), 0u)
        << report.summary;
    // The case is const, so the placeholder is filled in on a copy.
    std::vector<std::string> want = c.want;
    std::string& last = want.back();
    // find is case-sensitive and so passes over the "db" in "scorekeeper-db": "upgrade DB
    // --hash-passwords" becomes "upgrade <path> --hash-passwords".
    last.replace(last.find("DB"), 2, db.string());
    EXPECT_EQ(report.details, want);
    EXPECT_EQ(read(db), before);
  }
}

// These files fail before any table can be looked at, so the whole reason stands in the summary
// and the details stay empty. The path is quoted here, unlike in the summaries of files whose
// tables were read.
TEST(Check, GivesOneVerdictForAFileItCannotUse) {
  struct test_case {
    const char* name;
    const char* content;  // nullptr: none at all
    const char* want;     // the start of the summary after the quoted path
  };
  const test_case cases[] = {
      {"missing", nullptr, " does not exist; create it with the init or demo command"},
      {"empty", "", " holds no tables yet"},
      {"text", "shopping list: milk, eggs, and a few more things to reach a header's length.....",
       " is not an SQLite database; it was left as it is"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    const fs::path db = dir.path() / "data.db";
    // With null content nothing is written, and check meets a path with no file.
    if (c.content != nullptr) {
      write(db, c.content);
    }
    const db_tool::check_report report = db_tool::check(db);
    EXPECT_EQ(report.outcome, db_tool::verdict::unusable);
    EXPECT_EQ(report.summary.rfind("\"" + db.string() + "\"" + c.want, 0), 0u) << report.summary;
    EXPECT_TRUE(report.details.empty());
  }
}

TEST(Check, ReportsACorruptPage) {
  scratch_dir dir;
  const fs::path db = filled_database(dir);
  std::string bytes = read(db);
  // SQLite's default page size; the offsets below hold only while the filled database uses it.
  const std::size_t page = 4096;
  // Three pages at least, so the loop, which writes bytes 4104 to 8191, stays inside the string
  // and leaves the first page alone.
  ASSERT_GE(bytes.size(), 3 * page);
  // The second page is the root of a table: garble its cells but keep the file's header.
  for (std::size_t i = page + 8; i < 2 * page; ++i) {
    // The loop starts 8 bytes in, after the header of a leaf page. A two-byte cell pointer now
    // reads 0xA5A5, that is 42405, far past the end of a 4096-byte page.
    bytes[i] = static_cast<char>(0xA5);
  }
  write(db, bytes);
  const db_tool::check_report report = db_tool::check(db);
  // Either the check itself stops on the damage or it lists it; it never calls the file sound.
  EXPECT_EQ(report.outcome, db_tool::verdict::unusable);
  EXPECT_NE(report.summary.find("restore it from a backup"), std::string::npos) << report.summary;
}

TEST(Backup, MakesAPrivateSoundCopyAndNeverReplacesAFile) {
  scratch_dir dir;
  const fs::path db = filled_database(dir);
  // The test does not make the backups directory, so backup has to, and its mode is checked along
  // with the file's.
  const fs::path dest = dir.path() / "backups" / "copy.db";
  ASSERT_TRUE(db_tool::backup(db, dest));
  EXPECT_EQ(mode_of(dest), 0600u);
  EXPECT_EQ(mode_of(dest.parent_path()), 0700u);
  EXPECT_EQ(db_tool::check(dest).outcome, db_tool::verdict::ready);
  // Reads the copy through the tool's own query, to show that it holds the rows and not just a
  // valid schema.
  auto copied = db_tool::list_completions(dest, std::nullopt);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->size(), 3u);

  const std::string before = read(dest);
  auto again = db_tool::backup(db, dest);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("never replaces"), std::string::npos);
  EXPECT_EQ(read(dest), before);
  // One entry in the directory: neither the copy that worked nor the refused one left a temporary
  // or log file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest.parent_path()), {}), 1);
}

}  // namespace
