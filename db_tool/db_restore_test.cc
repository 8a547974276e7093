/*
 * Sets up a live database and an older backup of it, then runs db_tool::restore and
 * db_tool::checkpoint on them. Success is judged by content, comparing the rows of two files as
 * text, and by the inode and mode of the file written into. A refusal is judged by its message and
 * by the target's bytes, which must be the same before and after. The checkpoint tests copy a file
 * together with its log to get the state a killed process leaves, then show that the file alone
 * has every row.
 */
#include "db_tool/db_restore.h"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "db_tool/db_maintenance.h"
#include "test_support/tool_scratch.h"

namespace {

namespace fs = std::filesystem;
using test_support::filled_database;
using test_support::mode_of;
using test_support::read;
using test_support::scratch_dir;
using test_support::sql;
using test_support::write;

// Every row of the three tables, as text, in a fixed order.
std::string rows_of(const fs::path& db) {
  auto conn = storage::open_connection(db.string());
  EXPECT_TRUE(conn) << conn.error().message;
  std::string out;
  // The password column is left out of the users query, so equal results say nothing about
  // passwords.
  for (const char* query :
       {"SELECT uid, name, role FROM users ORDER BY uid", "SELECT * FROM activities ORDER BY tid",
        "SELECT * FROM history ORDER BY rowid"}) {
    auto read = db_tool::for_each_row(conn->get(), query, {}, [&](sqlite3_stmt* s) {
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        // The separators keep different rows from giving the same text: the activity (3, 'Cook',
        // 5) becomes "3|Cook|5|", and a line of dashes closes each table.
        out += db_tool::text_at(s, i) + "|";
      }
      out += "\n";
    });
    EXPECT_TRUE(read) << read.error().message;
    out += "--\n";
  }
  return out;
}

// Gives 0 when stat fails, so a file that vanished during a restore shows up as a changed inode.
ino_t inode_of(const fs::path& path) {
  // The word struct is needed: the function stat hides the type of the same name.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A live database and a backup of it, taken before the live one changed.
struct live_and_backup {
  fs::path live;
  fs::path backup;
};
// The order matters: the backup is taken first, so it keeps the old rows while the live file moves
// on.
live_and_backup changed_since_backup(const scratch_dir& dir) {
  const fs::path live = filled_database(dir);
  const fs::path backup = dir.path() / "backups" / "data-old.db";
  auto copied = db_tool::backup(live, backup);
  // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(copied) << copied.error().message;
  // Touches all three tables, so a restore that missed one would show. History, for one, goes from
  // three rows to four.
  sql(live,
      "INSERT INTO history VALUES (2, 1, '2026-12-22T08:00:00.000Z', 10);"
      "UPDATE users SET name = 'carol' WHERE uid = 2;"
      "INSERT INTO activities VALUES (3, 'Cook', 5);");
  return {live, backup};
}

TEST(Restore, PutsTheBackupsRowsIntoTheSameFileWithItsMode) {
  scratch_dir dir;
  const auto [live, backup] = changed_since_backup(dir);
  const std::string wanted = rows_of(backup);
  // Without this difference, a restore that did nothing would pass the test.
  ASSERT_NE(rows_of(live), wanted);
  const ino_t inode = inode_of(live);
  const std::string backup_bytes = read(backup);

  auto restored = db_tool::restore(live, backup);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(rows_of(live), wanted);
  EXPECT_EQ(inode_of(live), inode);  // written into, never replaced
  EXPECT_EQ(mode_of(live), 0600u);
  EXPECT_EQ(db_tool::inspect(live), db_tool::file_kind::sqlite);
  // The application id and user_version live in the first page of an SQLite file, so they come
  // back with the backup's pages and must still satisfy check.
  const db_tool::check_report report = db_tool::check(live);
  EXPECT_EQ(report.outcome, db_tool::verdict::ready) << report.summary;
  EXPECT_EQ(read(backup), backup_bytes);  // the backup is only read
  // Restore opens the source with a connection that may write, so that closing it removes these
  // two files.
  EXPECT_FALSE(fs::exists(backup.string() + "-wal"));
  EXPECT_FALSE(fs::exists(backup.string() + "-shm"));
}

// Takes the other path through restore: inspect finds the target missing, and the work goes to
// backup, which also makes the missing directory.
TEST(Restore, MakesAMissingDatabaseAsACopyOfTheBackup) {
  scratch_dir dir;
  const auto [live, backup] = changed_since_backup(dir);
  const fs::path fresh = dir.path() / "new" / "data.db";
  auto restored = db_tool::restore(fresh, backup);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(rows_of(fresh), rows_of(backup));
  EXPECT_EQ(mode_of(fresh), 0600u);
}

TEST(Restore, RefusesAnUnsoundSourceAndLeavesTheFileAsItWas) {
  struct test_case {
    const char* name;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*spoil)(const fs::path& backup);
    const char* message;  // part of the refusal
  };
  const test_case cases[] = {
      {"missing", [](const fs::path& b) { fs::remove(b); }, "does not exist"},
      {"not a database", [](const fs::path& b) { write(b, "just some text\n"); },
       "is not an SQLite database"},
      {"a table missing", [](const fs::path& b) { sql(b, "DROP TABLE history;"); },
       "the table history is missing"},
      {"columns the service cannot read",
       [](const fs::path& b) { sql(b, "ALTER TABLE users ADD COLUMN email TEXT;"); },
       "the table users has the columns"},
      {"a garbled page",
       [](const fs::path& b) {
         std::string bytes = read(b);
         // Bytes 4104 to 8191, the second page after its 8-byte header; the size test keeps the
         // loop within a shorter file.
         for (std::size_t i = 4096 + 8; i < 2 * 4096 && i < bytes.size(); ++i) {
           bytes[i] = static_cast<char>(0xA5);
         }
         write(b, bytes);
       },
       "fails its check"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    const auto [live, backup] = changed_since_backup(dir);
    c.spoil(backup);
    const std::string before = read(live);
    auto restored = db_tool::restore(live, backup);
    ASSERT_FALSE(restored);
    // The text comes from check by way of the refusal: from its summary for a missing file, from
    // its first detail for a missing table.
    EXPECT_NE(restored.error().message.find(c.message), std::string::npos)
        << restored.error().message;
    EXPECT_EQ(read(live), before);
    // The source is checked before the target is opened, so a refusal leaves no log beside the
    // live file either.
    EXPECT_FALSE(fs::exists(live.string() + "-wal"));
  }
}

// The two refusals come at different points: the same file is caught before the source is checked,
// the foreign target only when it is opened for writing, after the source has passed.
TEST(Restore, RefusesTheDatabaseItselfAndAFileNotOurs) {
  scratch_dir dir;
  const auto [live, backup] = changed_since_backup(dir);
  const std::string before = read(live);
  auto itself = db_tool::restore(live, live);
  ASSERT_FALSE(itself);
  EXPECT_NE(itself.error().message.find("is the database itself"), std::string::npos);

  const fs::path other = dir.path() / "other.db";
  sql(other, "CREATE TABLE t (x);");
  const std::string other_before = read(other);
  auto foreign = db_tool::restore(other, backup);
  ASSERT_FALSE(foreign);
  EXPECT_NE(foreign.error().message.find("is another program's database"), std::string::npos);
  EXPECT_EQ(read(other), other_before);
  EXPECT_EQ(read(live), before);
}

// Another writer holding the lock (as the service does for each completion) delays the restore;
// it does not fail it, and the other writer's commit is overwritten, as it came first.
TEST(Restore, WaitsForAWriterThatHoldsTheLock) {
  // Not a concurrency test: the other thread only commits a held lock later, as a second process
  // would; the two share nothing else.
  scratch_dir dir;
  const auto [live, backup] = changed_since_backup(dir);
  auto writer = storage::open_connection(live.string());
  ASSERT_TRUE(writer);
  // BEGIN IMMEDIATE takes the write lock at once, so the restore is certain to find it held.
  ASSERT_TRUE(storage::exec_script(writer->get(), "BEGIN IMMEDIATE; DELETE FROM history;"));
  std::thread commit_later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(storage::exec_script(writer->get(), "COMMIT"));
  });
  const auto start = std::chrono::steady_clock::now();
  auto restored = db_tool::restore(live, backup);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Joined before the next ASSERT: returning from the test with the thread still joinable would
  // end the whole program.
  commit_later.join();
  ASSERT_TRUE(restored) << restored.error().message;
  // 50 ms under the thread's sleep, because the sleep may begin before the clock is read.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_EQ(rows_of(live), rows_of(backup));
}

// What a killed service leaves: commits in the -wal only. After the checkpoint the file alone
// holds them, which is what a copy of the file alone gets.
TEST(Checkpoint, PutsEveryCommitOfTheLogIntoTheFile) {
  scratch_dir dir;
  const fs::path live = filled_database(dir);
  // A directory of its own lets the copy keep the name data.db, with its log beside it as
  // data.db-wal, where SQLite looks for it.
  const fs::path left = dir.path() / "left" / "data.db";
  fs::create_directories(left.parent_path());
  {
    auto conn = storage::open_connection(live.string());
    ASSERT_TRUE(conn);
    // With automatic checkpoints off, the new row stays in the log. Closing the connection would
    // fold it in, so the copies are made inside this block.
    ASSERT_TRUE(storage::exec_script(conn->get(),
                                     "PRAGMA wal_autocheckpoint = 0;"
                                     "INSERT INTO history VALUES (2, 2, 'late', 1);"));
    // The files as they are while this connection still has them open, as after a kill.
    fs::copy_file(live, left);
    fs::copy_file(live.string() + "-wal", left.string() + "-wal");
  }
  ASSERT_GT(fs::file_size(left.string() + "-wal"), 0u);
  const std::string wanted = rows_of(live);

  auto done = db_tool::checkpoint(left);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_TRUE(done->log_emptied);
  EXPECT_GT(done->log_pages, 0);
  const fs::path alone = dir.path() / "alone.db";
  // Copied without its log, so a row still waiting there would be missing from the comparison.
  fs::copy_file(left, alone);
  EXPECT_EQ(rows_of(alone), wanted);
  EXPECT_EQ(mode_of(left), 0600u);

  auto again = db_tool::checkpoint(left);
  ASSERT_TRUE(again) << again.error().message;
  // The log was emptied the first time, so the larger of the two passes' counts is 0.
  EXPECT_EQ(again->log_pages, 0);
}

TEST(Checkpoint, RefusesAFileNotOurs) {
  scratch_dir dir;
  const fs::path other = dir.path() / "other.db";
  sql(other, "CREATE TABLE t (x);");
  auto done = db_tool::checkpoint(other);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().message.find("is another program's database"), std::string::npos);
  auto missing = db_tool::checkpoint(dir.path() / "none.db");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("does not exist"), std::string::npos);
  // SQLite creates a missing file by default when it opens one; a refused checkpoint must not
  // leave one behind.
  EXPECT_FALSE(fs::exists(dir.path() / "none.db"));
}

}  // namespace
