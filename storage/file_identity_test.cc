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

TEST(FileIdentity, TellsWhetherTheFileAtThePathIsStillTheOneTheConnectionOpened) {
  struct test_case {
    const char* name;
    // Done to the file at `path` (in `dir`) after a connection opened it.
    std::function<void(const scratch_dir& dir, const std::string& path)> change;
    bool moved;
  };
  const test_case cases[] = {
      {"left alone", [](const scratch_dir&, const std::string&) {}, false},
      {"written by another connection",
       [](const scratch_dir&, const std::string& path) {
         lay_out(path, "INSERT INTO t VALUES (2)");
       },
       false},
      {"renamed away",
       [](const scratch_dir& dir, const std::string& path) {
         std::filesystem::rename(path, dir.file("old.db"));
       },
       true},
      {"replaced by another file renamed into place",
       [](const scratch_dir& dir, const std::string& path) {
         lay_out(dir.file("next.db"), "CREATE TABLE t (v INTEGER)");
         std::filesystem::rename(dir.file("next.db"), path);
       },
       true},
      {"deleted",
       [](const scratch_dir&, const std::string& path) { std::filesystem::remove(path); }, true},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    const std::string path = dir.file("data.db");
    lay_out(path, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1);");
    auto conn = open_connection(path);
    ASSERT_TRUE(conn) << conn.error().message;
    ASSERT_FALSE(file_has_moved(conn->get()));
    c.change(dir, path);
    EXPECT_EQ(file_has_moved(conn->get()), c.moved);
  }
}

TEST(FileIdentity, AConnectionWithoutAFileHasNotMoved) {
  auto conn = open_connection(":memory:");
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_FALSE(file_has_moved(conn->get()));
}

TEST(FileIdentity, AWriteIntoAMovedFileFailsAsReadOnly) {
  const db_error failure = moved_while_writing();
  EXPECT_EQ(failure.code, SQLITE_READONLY);
  EXPECT_EQ(failure.message,
            "the database file was moved or deleted while the statement wrote to it");
}

}  // namespace
}  // namespace storage
