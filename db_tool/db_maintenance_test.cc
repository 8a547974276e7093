#include "db_tool/db_maintenance.h"

#include <sys/stat.h>

#include <iterator>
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
      {"missing table", "DROP TABLE history;", "the table history is missing"},
      {"columns in another order",
       "DROP TABLE activities; CREATE TABLE activities (name TEXT, tid INTEGER PRIMARY KEY, "
       "points INTEGER);",
       "the table activities has the columns (name TEXT, tid INTEGER PRIMARY KEY, points "
       "INTEGER); the service reads (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER)"},
      {"an extra column", "ALTER TABLE users ADD COLUMN email TEXT;", "the table users has"},
      {"tid not the row number",
       "DROP TABLE activities; CREATE TABLE activities (tid INTEGER, name TEXT, points INTEGER);",
       "the table activities has"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    const fs::path db = filled_database(dir);
    sql(db, c.change);
    auto problems = db_tool::check(db);
    ASSERT_TRUE(problems) << problems.error().message;
    if (c.want == nullptr) {
      EXPECT_TRUE(problems->empty()) << problems->front();
      continue;
    }
    ASSERT_EQ(problems->size(), 1u);
    EXPECT_NE(problems->front().find(c.want), std::string::npos) << problems->front();
  }
}

TEST(Check, ReportsACorruptPage) {
  scratch_dir dir;
  const fs::path db = filled_database(dir);
  std::string bytes = read(db);
  const std::size_t page = 4096;
  ASSERT_GE(bytes.size(), 3 * page);
  // The second page is the root of a table: garble its cells but keep the file's header.
  for (std::size_t i = page + 8; i < 2 * page; ++i) {
    bytes[i] = static_cast<char>(0xA5);
  }
  write(db, bytes);
  auto problems = db_tool::check(db);
  // Either the check itself stops on the damage or it lists it; it never calls the file sound.
  if (problems) {
    ASSERT_FALSE(problems->empty());
  } else {
    EXPECT_FALSE(problems.error().message.empty());
  }
}

TEST(Backup, MakesAPrivateSoundCopyAndNeverReplacesAFile) {
  scratch_dir dir;
  const fs::path db = filled_database(dir);
  const fs::path dest = dir.path() / "backups" / "copy.db";
  ASSERT_TRUE(db_tool::backup(db, dest));
  EXPECT_EQ(mode_of(dest), 0600u);
  EXPECT_EQ(mode_of(dest.parent_path()), 0700u);
  EXPECT_EQ(db_tool::inspect(dest), db_tool::file_kind::ours);
  auto problems = db_tool::check(dest);
  ASSERT_TRUE(problems);
  EXPECT_TRUE(problems->empty());
  auto copied = db_tool::list_completions(dest, std::nullopt);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->size(), 3u);

  const std::string before = read(dest);
  auto again = db_tool::backup(db, dest);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("never replaces"), std::string::npos);
  EXPECT_EQ(read(dest), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dest.parent_path()), {}), 1);
}

TEST(RosterJson, NumbersAndEscapedNamesOnly) {
  EXPECT_EQ(db_tool::roster_json({}), "[]");
  EXPECT_EQ(db_tool::roster_json({{1, "demo", "admin"}, {2, "alice", "member"}}),
            R"([{"UID":1,"Name":"demo"},{"UID":2,"Name":"alice"}])");
  EXPECT_EQ(db_tool::roster_json({{7, "a\"b</script>\\", "admin"}}),
            R"([{"UID":7,"Name":"a\"b\u003c/script\u003e\\"}])");
}

TEST(PublishRoster, ReplacesTheFileWholeAndLeavesItReadableByAll) {
  scratch_dir dir;
  const fs::path db = filled_database(dir);
  const fs::path scripts = dir.path() / "scripts";
  fs::create_directory(scripts);
  write(scripts / "roster.json", "old");
  const mode_t old_mask = ::umask(077);
  auto written = db_tool::publish_roster(db, scripts);
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, 2u);
  EXPECT_EQ(read(scripts / "roster.json"), R"([{"UID":1,"Name":"alice"},{"UID":2,"Name":"bob"}])");
  EXPECT_EQ(mode_of(scripts / "roster.json"), 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(scripts), {}), 1);  // no temporary left

  auto missing = db_tool::publish_roster(db, dir.path() / "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("is not a folder"), std::string::npos);
}

}  // namespace
