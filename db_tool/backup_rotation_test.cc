/*
 * Tests the format of backup names, the check that recognises them, and the pruning that depends
 * on both. The name tests work on strings alone, while the pruning test fills a scratch folder
 * with small files and compares the names left in it.
 */
#include "db_tool/backup_rotation.h"

#include <chrono>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "test_support/tool_scratch.h"

namespace {

namespace fs = std::filesystem;
using test_support::scratch_dir;
using test_support::write;

// The folder of the path does not enter the name, and the extension becomes ".db" whatever it was,
// as "home.sqlite" shows. The last check feeds a made name back to the recogniser, so that the two
// cannot drift apart.
TEST(DatedBackupName, IsTheStemAndTheTimeInUtc) {
  // 2026-12-20 03:30:05 UTC
  const std::chrono::system_clock::time_point when{std::chrono::seconds(1797737405)};
  EXPECT_EQ(db_tool::dated_backup_name("database/data.db", when), "data-20261220T033005Z.db");
  EXPECT_EQ(db_tool::dated_backup_name("home.sqlite", when), "home-20261220T033005Z.db");
  EXPECT_TRUE(db_tool::is_dated_backup_name("database/data.db",
                                            db_tool::dated_backup_name("database/data.db", when)));
}

TEST(DatedBackupName, RecognisesOnlyItsOwnNames) {
  struct test_case {
    const char* name;
    bool dated;
  };
  // The false cases fail at different steps. Most have the wrong length, such as the "-wal" file,
  // which is 4 characters too long. Three have the right length of 24 and fail on one character of
  // the stamp: an x for a digit, a space for the T, a 1 for the Z.
  const test_case cases[] = {
      {"data-20261220T033005Z.db", true},   {"data-20261220T033005Z.db-wal", false},
      {"data-2026-12-20.db", false},        {"data-20261220T033005Z.db.new-12", false},
      {"other-20261220T033005Z.db", false}, {"data-2026122xT033005Z.db", false},
      {"data-20261220 033005Z.db", false},  {"data.db", false},
      {"data-20261220T0330051.db", false},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db_tool::is_dated_backup_name("database/data.db", c.name), c.dated);
  }
}

// A set, because a directory is iterated in no specified order.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

TEST(PruneBackups, KeepsTheNewestAndLeavesOtherFilesAlone) {
  scratch_dir dir;
  const fs::path folder = dir.path() / "backups";
  fs::create_directories(folder);
  // The files are written out of date order and with the same content, so a right result can come
  // only from the names. Four of the eight are dated backups of "data".
  for (const char* name :
       {"data-20261218T033000Z.db", "data-20261220T033000Z.db", "data-20261219T033000Z.db",
        "data-20261217T033000Z.db", "data-20261217T033000Z.db-wal", "data-by-hand.db", "notes.txt",
        "home-20261201T000000Z.db"}) {
    write(folder / name, "x");
  }
  // Keeping 2 of the 4 removes the 17th and the 18th. The "-wal" file of the 17th goes with its
  // backup but is not in the returned list, hence 2 paths and 5 files left.
  auto removed = db_tool::prune_backups(folder, "database/data.db", 2);
  ASSERT_TRUE(removed) << removed.error().message;
  ASSERT_EQ(removed->size(), 2u);
  EXPECT_EQ((*removed)[0].filename(), "data-20261217T033000Z.db");
  EXPECT_EQ((*removed)[1].filename(), "data-20261218T033000Z.db");
  EXPECT_EQ(names_in(folder),
            (std::set<std::string>{"data-20261219T033000Z.db", "data-20261220T033000Z.db",
                                   "data-by-hand.db", "notes.txt", "home-20261201T000000Z.db"}));

  // Two dated backups are left, fewer than the 5 to keep, so this call must remove nothing and
  // still succeed.
  auto none = db_tool::prune_backups(folder, "database/data.db", 5);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(names_in(folder).size(), 5u);
}

}  // namespace
