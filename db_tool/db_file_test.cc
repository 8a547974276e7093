/*
 * Runs the database tool's operations on real files and checks what they leave on disk: modes,
 * rows, numbers and refusal messages. Each test works in its own scratch folder, so no test sees
 * another's rows. Tests of existing data start from filled_database, which holds the users alice
 * and bob and three completions. A refusal is recognised by a fragment of its message, so
 * rewording a message can break a test here.
 */
#include "db_tool/db_file.h"

#include <cctype>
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

TEST(CreateDatabase, MakesFilesForTheOwnerOnly) {
  scratch_dir dir;
  const fs::path db = dir.path() / "database" / "data.db";
  ASSERT_TRUE(db_tool::create_database(db, {}, {{"demo", "admin", "a long password"}}));
  EXPECT_EQ(mode_of(db), 0600u);
  EXPECT_EQ(mode_of(db.parent_path()), 0700u);
  // A folder that exists keeps its mode.
  fs::permissions(db.parent_path(), fs::perms(0750));
  // The folder now has mode 0750, which differs from the 0700 a new folder gets, so an unwanted
  // change of mode would show below.
  const fs::path second = db.parent_path() / "second.db";
  ASSERT_TRUE(db_tool::create_database(second, {}, {}));
  EXPECT_EQ(mode_of(db.parent_path()), 0750u);
  EXPECT_EQ(mode_of(second), 0600u);
}

// What init and demo make: ours, at the current version, with the household tables.
bool is_ours_at_current_version(const fs::path& db) {
  // A file that cannot be opened gives false here rather than an error, because the && stops
  // before the facts are read.
  auto opened = db_tool::open_database(db, db_tool::access::read);
  return opened && opened->facts.kind == db_tool::database_kind::ours &&
         opened->facts.version == db_tool::current_version &&
         opened->facts.missing_household_tables.empty() && opened->facts.layout_problems.empty();
}

TEST(CreateDatabase, ReplacesAnSqliteFileWithoutTables) {
  scratch_dir dir;
  const fs::path db = dir.path() / "data.db";
  // Creating and dropping a table leaves a file that has SQLite's header and pages but no tables,
  // unlike the zero-byte file of the later test.
  sql(db, "CREATE TABLE t (x); DROP TABLE t;");
  ASSERT_TRUE(db_tool::create_database(db, db_tool::demo_activities(), {}));
  EXPECT_TRUE(is_ours_at_current_version(db));
}

TEST(CreateDatabase, AFailureHalfwayLeavesNoFileBehind) {
  scratch_dir dir;
  const fs::path db = dir.path() / "data.db";
  // The second user's name is taken by the first: the insert fails after the schema exists.
  auto made = db_tool::create_database(
      db, db_tool::demo_activities(),
      {{"sam", "member", "password one"}, {"sam", "admin", "password two"}});
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().message.find("exists already"), std::string::npos) << made.error().message;
  // The streamed message is evaluated only when the check fails, so the iterator is dereferenced
  // only when the folder has an entry. Checking the whole folder also catches a leftover temporary
  // file, not just data.db.
  EXPECT_TRUE(fs::is_empty(dir.path())) << "left: " << fs::directory_iterator(dir.path())->path();
}

TEST(CreateDatabase, ReplacesAnEmptyFileButNothingElse) {
  scratch_dir dir;
  const fs::path db = dir.path() / "data.db";
  write(db, "");
  ASSERT_TRUE(db_tool::create_database(db, {}, {}));
  EXPECT_TRUE(is_ours_at_current_version(db));
  // The same call that has just succeeded must now fail, because the path holds a database with a
  // schema instead of an empty file.
  EXPECT_FALSE(db_tool::create_database(db, {}, {}));
}

TEST(CreateDatabase, RefusesALogLeftByAnEarlierDatabase) {
  // The folder is made anew for each suffix, so a log left by one round cannot cause the refusal
  // in the next.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    SCOPED_TRACE(suffix);
    scratch_dir dir;
    const fs::path db = dir.path() / "data.db";
    write(db.string() + suffix, "old pages");
    auto made = db_tool::create_database(db, {}, {});
    ASSERT_FALSE(made);
    // The message has to name the leftover file itself, for example data.db-wal, so that the
    // person knows which file is in the way.
    EXPECT_NE(made.error().message.find(std::string("data.db") + suffix), std::string::npos);
    EXPECT_FALSE(fs::exists(db));
  }
}

TEST(CreateDatabase, MakesAMissingFolder) {
  scratch_dir dir;
  const fs::path db = dir.path() / "database" / "data.db";
  ASSERT_TRUE(db_tool::create_database(db, {}, {}));
  EXPECT_TRUE(is_ours_at_current_version(db));
}

TEST(AddUser, RefusesANameTakenInAnotherLetterCase) {
  scratch_dir dir;
  const fs::path db = filled_database(dir);
  // Comparing the bytes before and after proves that the refusal wrote nothing at all, which a
  // comparison of the rows alone would not show.
  const std::string before = read(db);
  auto added = db_tool::add_user(db, {"ALICE", "member", "password c"});
  ASSERT_FALSE(added);
  EXPECT_NE(added.error().message.find(R"(a user named "alice" exists already)"), std::string::npos)
      << added.error().message;
  EXPECT_EQ(read(db), before);
}

TEST(RenameUser, AllowsAChangeOfCaseAloneButNotAnotherUsersName) {
  scratch_dir dir;
  const fs::path db = filled_database(dir);
  ASSERT_TRUE(db_tool::rename_user(db, "alice", "Alice"));
  // The first argument must be the new spelling "Alice", since the user to rename is looked up by
  // exact name; only the clash with the new name ignores letter case.
  auto clash = db_tool::rename_user(db, "Alice", "BOB");
  ASSERT_FALSE(clash);
  // The message quotes the stored spelling "bob", not the "BOB" that was asked for.
  EXPECT_NE(clash.error().message.find(R"("bob" exists already)"), std::string::npos);
  auto users = db_tool::list_users(db);
  ASSERT_TRUE(users);
  ASSERT_EQ(users->size(), 2u);
  EXPECT_EQ((*users)[0].name, "Alice");
  EXPECT_EQ((*users)[0].uid, 1);
}

TEST(ListCompletions, NewestFirstWithNamesAndNumbersThatRemovalTakes) {
  scratch_dir dir;
  const fs::path db = filled_database(dir);
  auto all = db_tool::list_completions(db, std::nullopt);
  ASSERT_TRUE(all) << all.error().message;
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].time, "2026-12-21T08:00:00.000Z");
  EXPECT_EQ((*all)[0].user, "bob");
  EXPECT_EQ((*all)[0].activity, "Run");
  EXPECT_EQ((*all)[2].activity, std::nullopt);  // tid 9 names no activity
  EXPECT_EQ((*all)[2].tid, 9);

  // Two of the three completions are alice's, in the same order as in the full list: the one with
  // 10 points, then the older one with 4, which is the row with tid 9.
  auto alices = db_tool::list_completions(db, std::string("alice"));
  ASSERT_TRUE(alices);
  ASSERT_EQ(alices->size(), 2u);
  EXPECT_EQ((*alices)[0].points, 10);
  EXPECT_EQ((*alices)[1].points, 4);

  // The number is taken from the listing, as a person at the terminal would do. Removing it a
  // second time must fail, because the row is gone.
  const std::int64_t number = (*alices)[0].number;
  auto removed = db_tool::remove_completion(db, number, false);
  ASSERT_TRUE(removed) << removed.error().message;
  ASSERT_EQ(removed->size(), 1u);
  EXPECT_EQ(removed->front().time, "2026-12-20T08:00:00.000Z");
  auto left = db_tool::list_completions(db, std::string("alice"));
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].points, 4);
  EXPECT_FALSE(db_tool::remove_completion(db, number, false));
}

// The page undoes a completion by recording its reversal; the pair goes together or not at all.
TEST(RemoveCompletion, TakesAnUndoPairTogetherOrNotAtAll) {
  struct test_case {
    const char* name;
    std::int64_t number;
    bool pair;
    const char* refused;  // part of the refusal; nullptr: removed
    const char* left;     // the rowids left, in order
  };
  // 4 = alice Dishes +10, 5 = its undo -10, 6 = bob Run +5, 7 = alice Dishes +3,
  // 8 = alice Dishes -10, which pairs with nothing (7 is in force on top and is +3).
  const test_case cases[] = {
      {"the undone one alone", 4, false, "was undone by completion 5", "1,2,3,4,5,6,7,8"},
      {"the undo alone", 5, false, "is the undo of completion 4", "1,2,3,4,5,6,7,8"},
      {"the pair from the first", 4, true, nullptr, "1,2,3,6,7,8"},
      {"the pair from the undo", 5, true, nullptr, "1,2,3,6,7,8"},
      {"a lone one as a pair", 6, true, "is not half of an undo pair", "1,2,3,4,5,6,7,8"},
      {"a lone one", 6, false, nullptr, "1,2,3,4,5,7,8"},
      {"one whose removal pairs others", 7, false, "would change which completions",
       "1,2,3,4,5,6,7,8"},
  };
  // Each case gets a fresh database because some of them remove rows. In the last case, completion
  // 7 (+3) is what keeps 8 (-10) from pairing; taking 7 away could give 8 a partner, so the
  // removal is refused although 7 itself is in no pair.
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    const fs::path db = filled_database(dir);
    // The order of these inserts matters: the fixture holds rowids 1 to 3, so the new rows get 4
    // to 8, the numbers the cases use.
    sql(db,
        "INSERT INTO history VALUES (1, 1, '2026-12-22T08:00:00.000Z', 10);"
        "INSERT INTO history VALUES (1, 1, '2026-12-22T08:00:05.000Z', -10);"
        "INSERT INTO history VALUES (2, 2, '2026-12-22T09:00:00.000Z', 5);"
        "INSERT INTO history VALUES (1, 1, '2026-12-22T10:00:00.000Z', 3);"
        "INSERT INTO history VALUES (1, 1, '2026-12-22T11:00:00.000Z', -10);");
    const std::string before = read(db);
    auto removed = db_tool::remove_completion(db, c.number, c.pair);
    if (c.refused != nullptr) {
      ASSERT_FALSE(removed);
      EXPECT_NE(removed.error().message.find(c.refused), std::string::npos)
          << removed.error().message;
    } else {
      EXPECT_TRUE(removed) << removed.error().message;
    }
    // The rowids are read straight from the table instead of through list_completions, so a
    // mistake in the listing cannot hide a wrong removal. After the pair 4 and 5 is removed, the
    // text is "1,2,3,6,7,8".
    auto conn = storage::open_connection(db.string());
    ASSERT_TRUE(conn);
    std::string left;
    auto read_rows = db_tool::for_each_row(
        conn->get(), "SELECT rowid FROM history ORDER BY rowid", {}, [&](sqlite3_stmt* s) {
          left += (left.empty() ? "" : ",") + std::to_string(db_tool::integer_at(s, 0));
        });
    ASSERT_TRUE(read_rows);
    EXPECT_EQ(left, c.left);
  }
}

// After the newest completion is removed, SQLite would give the next row its number, and a
// number read before (a command in the shell's history) would name another completion.
TEST(RemoveCompletion, ANumberNeverNamesASecondCompletion) {
  scratch_dir dir;
  const fs::path db = filled_database(dir);
  // 3 is the highest number in the fixture, the one case in which SQLite's usual choice, the
  // largest rowid plus one, would hand it out again.
  auto removed = db_tool::remove_completion(db, 3, false);
  ASSERT_TRUE(removed) << removed.error().message;
  // Plain SQL adds the row without the tool's help, so the number has to be kept from reuse by the
  // database file itself.
  sql(db, "INSERT INTO history VALUES (2, 1, '2026-12-23T08:00:00.000Z', 10);");
  auto again = db_tool::remove_completion(db, 3, false);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("there is no completion numbered 3"), std::string::npos);
  auto all = db_tool::list_completions(db, std::nullopt);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(all->front().number, 4);  // the new one, one past the highest ever given
}

TEST(RandomPassword, HasFourGroupsFromTheUnambiguousAlphabet) {
  const std::string a = db_tool::random_password();
  const std::string b = db_tool::random_password();
  // Two draws of 16 random characters are equal with negligible chance, so equality means that the
  // generator repeats itself.
  EXPECT_NE(a, b);
  // 16 characters plus the 3 hyphens between the four groups make 19.
  ASSERT_EQ(a.size(), 19u) << a;
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    // The hyphens stand at indexes 4, 9 and 14; the last group ends at 18, so none follows it.
    if (i % 5 == 4) {
      EXPECT_EQ(a[i], '-');
    } else {
      EXPECT_EQ(std::string_view("0Oo1lI-").find(a[i]), std::string_view::npos);
      // The cast is needed because isalnum is undefined for a negative char value.
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(a[i])));
    }
  }
}

}  // namespace
