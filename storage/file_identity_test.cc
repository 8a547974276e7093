/*
 * Opens databases, changes what their paths name and checks the answers of file_has_moved() and of
 * file_at() compared with file_opened(). The order of calls matters: file_at() comes before the
 * open and file_opened() after it. The table of cases changes the path last, while a separate test
 * changes it before file_opened() to get an empty identity.
 */
#include "storage/file_identity.h"

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "test_support/scratch_db.h"

namespace storage {
namespace {

using test_support::lay_out;
using test_support::scratch_dir;

// Both ways of asking agree: SQLite's, and the identity kept from the open compared with the
// file at the path now.
TEST(FileIdentity, TellsWhetherTheFileAtThePathIsStillTheOneTheConnectionOpened) {
  struct test_case {
    const char* name;
    // Done to the file at `path` (in `dir`) after a connection opened it.
    std::function<void(const scratch_dir& dir, const std::string& path)> change;
    // The answer expected from both checks once `change` has run.
    bool moved;
  };
  const test_case cases[] = {
      {"left alone", [](const scratch_dir&, const std::string&) {}, false},
      {"written by another connection",
       [](const scratch_dir&, const std::string& path) {
         // An insert changes the content but keeps the inode, so neither check may report a move.
         lay_out(path, "INSERT INTO t VALUES (2)");
       },
       false},
      {"renamed away",
       [](const scratch_dir& dir, const std::string& path) {
         // Nothing is left at the path, so file_at() returns an empty file_id, which differs from
         // the one opened.
         std::filesystem::rename(path, dir.file("old.db"));
       },
       true},
      {"replaced by another file renamed into place",
       [](const scratch_dir& dir, const std::string& path) {
         // Laid out while data.db still exists, so the two files have different inodes when the
         // rename swaps them.
         lay_out(dir.file("next.db"), "CREATE TABLE t (v INTEGER)");
         std::filesystem::rename(dir.file("next.db"), path);
       },
       true},
      {"deleted",
       [](const scratch_dir&, const std::string& path) { std::filesystem::remove(path); }, true},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, because some changes rename or delete the database.
    scratch_dir dir;
    const std::string path = dir.file("data.db");
    lay_out(path, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1);");
    const file_id before_open = file_at(path);
    auto conn = open_connection(path);
    ASSERT_TRUE(conn) << conn.error().message;
    // Establishes the starting answer, so that a true after `change` is due to the change.
    ASSERT_FALSE(file_has_moved(conn->get()));
    const file_id opened = file_opened(conn->get(), before_open);
    ASSERT_TRUE(opened.exists);
    c.change(dir, path);
    EXPECT_EQ(file_has_moved(conn->get()), c.moved);
    EXPECT_EQ(file_at(path) != opened, c.moved);
  }
}

TEST(FileIdentity, AConnectionWithoutAFileHasNotMoved) {
  auto conn = open_connection(":memory:");
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_FALSE(file_has_moved(conn->get()));
}

// A connection opened after the path came to name another file counts as moved from the start.
TEST(FileIdentity, AFileReplacedAsTheConnectionOpenedIsNoneSoItCountsAsMoved) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, "CREATE TABLE t (v INTEGER)");
  const file_id before_open = file_at(path);
  auto conn = open_connection(path);
  ASSERT_TRUE(conn) << conn.error().message;
  lay_out(dir.file("next.db"), "CREATE TABLE t (v INTEGER)");
  // Falls between the open and file_opened(): SQLite finds another inode at the path, so
  // before_open is dropped although that file existed.
  std::filesystem::rename(dir.file("next.db"), path);
  const file_id opened = file_opened(conn->get(), before_open);
  EXPECT_FALSE(opened.exists);
  // The replacement does exist, so an empty identity cannot equal it.
  EXPECT_NE(opened, file_at(path));
  EXPECT_FALSE(file_at(dir.file("missing.db")).exists);
}

TEST(FileIdentity, AWriteIntoAMovedFileFailsAsReadOnly) {
  const db_error failure = moved_while_writing();
  // The code has an effect of its own: connection_lease::note_failure() discards the connection on
  // SQLITE_READONLY.
  EXPECT_EQ(failure.code, SQLITE_READONLY);
  EXPECT_EQ(failure.message,
            "the database file was moved or deleted while the statement wrote to it");
}

}  // namespace
}  // namespace storage
