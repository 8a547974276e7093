/*
 * Exercises the database tool against real SQLite files in a temporary folder, checking returned
 * values, error text and what is left on disk. A test makes its own folder first, usually fills it
 * with one known database, calls an operation, and then reads the outcome back through another
 * operation or as raw bytes and file modes. The folder object must outlive the paths taken from
 * it, since its destructor deletes them. Table-driven tests name the current case in failure
 * messages, and where the wanted text is a null pointer the input must be accepted. Expected
 * numbers and orders in later tests rest on the rows of the shared sample database, so a change
 * there reaches all of its users.
 */
#include "tools/db_file.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "storage/sqlite.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it.
class scratch {
 public:
  scratch() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and not a literal.
    std::string pattern = (fs::temp_directory_path() / "scorekeeper-db-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~scratch() {
    // The overload taking an error code is used because a destructor must not throw; a failed
    // clean-up is ignored and does not fail the test.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Replaces whatever the file held. The stream is a temporary that closes at the end of the
// statement, so the bytes are flushed before the caller goes on.
void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs SQL on any file through the storage layer; fails the test on an error.
void sql(const fs::path& file, std::string_view statements) {
  // A failed ASSERT returns from this helper only, not from the calling test: the failure is
  // recorded, and the caller carries on with its next statement.
  auto conn = storage::open_connection(file.string());
  ASSERT_TRUE(conn) << conn.error().message;
  auto done = storage::exec_script(conn->get(), statements);
  ASSERT_TRUE(done) << done.error().message;
}

// Gives the permission bits alone, with the file type masked off. A path that cannot be examined
// gives 0, which matches none of the modes expected here, so a missing file fails the comparison.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return 0;
  }
  return st.st_mode & 07777;
}

// A database of ours with two users, two activities and three completions of known times.
fs::path filled_database(const scratch& dir) {
  const fs::path db = dir.path() / "data.db";
  // Users and activities are numbered in the order given: alice and Dishes are 1, bob and Run are
  // 2. EXPECT is used because an ASSERT cannot return from a function that yields a value.
  auto made =
      tools::create_database(db, {{"Dishes", 10}, {"Run", 1}},
                             {{"alice", "member", "password a"}, {"bob", "admin", "password b"}});
  EXPECT_TRUE(made) << made.error().message;
  // Completions go in by SQL, since the tool has no operation that adds one. They are inserted as
  // 20, 21 and 19 December so that insertion order differs from order by time, and the last refers
  // to activity 9, which does not exist.
  sql(db,
      "INSERT INTO history VALUES (1, 1, '2026-12-20T08:00:00.000Z', 10);"
      "INSERT INTO history VALUES (2, 2, '2026-12-21T08:00:00.000Z', 1);"
      "INSERT INTO history VALUES (1, 9, '2026-12-19T08:00:00.000Z', 4);");
  return db;
}

TEST(Inspect, TellsOursFromEverythingElse) {
  scratch dir;
  ASSERT_TRUE(tools::create_database(dir.path() / "ours.db", {}, {}));
  write(dir.path() / "empty.db", "");
  // Longer than the 100 bytes of an SQLite header, so the verdict has to come from the content and
  // not from a short read.
  write(dir.path() / "text.db",
        "not a database at all, but long enough to have a header......"
        "...........................................................");
  // A real SQLite header with another program's application id (zero).
  std::string header(100, '\0');
  // The explicit length of 16 keeps the zero byte that ends SQLite's magic string; without it the
  // string would stop after 15 bytes. Replacing 16 bytes by 16 leaves the header at 100.
  header.replace(0, 16, std::string("SQLite format 3\0", 16));
  write(dir.path() / "other.db", header);
  // A folder exists at its path, so it must be reported as foreign and not as missing, even though
  // it is no file.
  fs::create_directory(dir.path() / "folder.db");

  struct test_case {
    const char* name;
    tools::file_kind want;
  };
  const test_case cases[] = {
      {"ours.db", tools::file_kind::ours},       {"empty.db", tools::file_kind::empty},
      {"missing.db", tools::file_kind::missing}, {"text.db", tools::file_kind::foreign},
      {"other.db", tools::file_kind::foreign},   {"folder.db", tools::file_kind::foreign},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tools::inspect(dir.path() / c.name), c.want);
  }
}

TEST(Inspect, TakesAnSqliteFileWithoutTablesForEmpty) {
  scratch dir;
  struct test_case {
    const char* name;
    const char* setup;
    tools::file_kind want;
  };
  // Dropping a table drops its index too, so nothing remains in that case. A view is not a table,
  // yet it still makes the file foreign, and so does an application id of 7 in a file without any
  // tables.
  const test_case cases[] = {
      {"dropped table", "CREATE TABLE t (x); DROP TABLE t;", tools::file_kind::empty},
      {"a table", "CREATE TABLE t (x);", tools::file_kind::foreign},
      {"an empty table's index", "CREATE TABLE t (x); CREATE INDEX i ON t (x); DROP TABLE t;",
       tools::file_kind::empty},
      {"a view", "CREATE VIEW v AS SELECT 1;", tools::file_kind::foreign},
      {"another program's id", "PRAGMA application_id = 7; VACUUM;", tools::file_kind::foreign},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path() / (std::string(c.name) + ".db");
    sql(file, c.setup);
    // Makes sure that SQLite really wrote something; a file of no bytes would count as empty for
    // the simpler reason already tested above.
    ASSERT_GT(fs::file_size(file), 0u);
    EXPECT_EQ(tools::inspect(file), c.want);
  }
}

TEST(CheckName, RefusesWhatThePageCouldNeverSendBack) {
  struct test_case {
    std::string_view name;
    const char* want;  // part of the message; nullptr: accepted
  };
  // Some literals are split because a hex escape swallows every hex digit after it: without the
  // split, the b after \x83 would become part of the escape. Positions in messages start at 1, so
  // the newline in "bo\nb" is character 3 and the bad byte in "bo\xff" is byte 3. The bytes C0 AF
  // are a two-byte spelling of the slash, 2F, which UTF-8 forbids.
  const test_case cases[] = {
      {"alice", nullptr},
      {"Anne Marie", nullptr},
      {"Zo\xc3\xab", nullptr},
      {"a\xe2\x80\x83"
       "b",
       nullptr},  // an em space inside is kept as typed
      {"", "is empty"},
      {"bob ", "ends with a blank"},
      {" bob", "starts with a blank"},
      {"bob\t", "control character (U+0009"},
      {"\xc2\xa0"
       "bob",
       "starts with a blank"},                   // no-break space
      {"bob\xe3\x80\x80", "ends with a blank"},  // ideographic space
      {"bob\xef\xbb\xbf", "ends with a blank"},  // byte order mark
      {"bo\nb", "control character (U+000A at character 3)"},
      {"bo\x7f", "control character (U+007F"},
      {"bo\xc2\x85", "control character (U+0085"},  // next line, a C1 control
      {"a\xe2\x80\xa8"
       "b",
       "control character (U+2028"},
      {"bo\xff", "not valid UTF-8 (at byte 3)"},
      {"\xc0\xaf", "not valid UTF-8 (at byte 1)"},  // overlong
  };
  for (const test_case& c : cases) {
    // PrintToString escapes control characters and invalid bytes, which would otherwise garble the
    // failure message.
    SCOPED_TRACE(testing::PrintToString(std::string(c.name)));
    auto checked = tools::check_name("user name", c.name);
    if (c.want == nullptr) {
      EXPECT_TRUE(checked) << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message.find(c.want), std::string::npos) << checked.error().message;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the thing's name.
    EXPECT_EQ(checked.error().message.rfind("the user name", 0), 0u) << checked.error().message;
  }
}

TEST(CheckRole, AcceptsTheDocumentedRolesAndListsThemOtherwise) {
  // Taken from the tool's own list, so a new role is covered here at once; the message text
  // expected below is spelled out and has to be changed by hand.
  for (std::string_view role : tools::roles) {
    EXPECT_TRUE(tools::check_role(role)) << role;
  }
  // Roles match exactly: neither letter case nor surrounding blanks are forgiven.
  for (std::string_view role : {"adminn", "Admin", "", " member"}) {
    SCOPED_TRACE(role);
    auto checked = tools::check_role(role);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message.find("one of: admin, member"), std::string::npos)
        << checked.error().message;
  }
}

TEST(CheckPassword, CountsCharactersNotBytes) {
  struct test_case {
    std::string_view password;
    const char* want;  // nullptr: accepted
  };
  // The two-byte letter C3 A4 tells the counts apart: eight of them are 16 bytes and pass, while
  // seven are 14 bytes and are still refused as 7 characters.
  const test_case cases[] = {
      {"12345678", nullptr},
      {"\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", nullptr},
      {"", "is empty"},
      {"1234567", "too short (7 characters)"},
      {"x", "too short (1 character)"},
      {"\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", "7 characters"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.password)));
    auto checked = tools::check_password(c.password);
    if (c.want == nullptr) {
      EXPECT_TRUE(checked) << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message.find(c.want), std::string::npos) << checked.error().message;
    EXPECT_NE(checked.error().message.find("at least 8"), std::string::npos);
  }
}

TEST(CountOf, UsesTheSingularForOneOnly) {
  EXPECT_EQ(tools::count_of(1, "point", "points"), "1 point");
  EXPECT_EQ(tools::count_of(-1, "point", "points"), "-1 point");
  EXPECT_EQ(tools::count_of(0, "point", "points"), "0 points");
  // 11 ends in the digit 1 but takes the plural, so the choice must depend on the whole number and
  // not on its last digit.
  EXPECT_EQ(tools::count_of(11, "point", "points"), "11 points");
}

TEST(CreateDatabase, MakesFilesForTheOwnerOnly) {
  scratch dir;
  const fs::path db = dir.path() / "database" / "data.db";
  ASSERT_TRUE(tools::create_database(db, {}, {{"demo", "admin", "a long password"}}));
  EXPECT_EQ(mode_of(db), 0600u);
  EXPECT_EQ(mode_of(db.parent_path()), 0700u);
  // A folder that exists keeps its mode.
  fs::permissions(db.parent_path(), fs::perms(0750));
  const fs::path second = db.parent_path() / "second.db";
  ASSERT_TRUE(tools::create_database(second, {}, {}));
  EXPECT_EQ(mode_of(db.parent_path()), 0750u);
  EXPECT_EQ(mode_of(second), 0600u);
}

TEST(CreateDatabase, ReplacesAnSqliteFileWithoutTables) {
  scratch dir;
  const fs::path db = dir.path() / "data.db";
  // Leaves a file with bytes in it but no tables, a different case from replacing a file of length
  // zero.
  sql(db, "CREATE TABLE t (x); DROP TABLE t;");
  ASSERT_TRUE(tools::create_database(db, tools::demo_activities(), {}));
  EXPECT_EQ(tools::inspect(db), tools::file_kind::ours);
}

TEST(AddUser, RefusesANameTakenInAnotherLetterCase) {
  scratch dir;
  const fs::path db = filled_database(dir);
  // Comparing all the bytes is stricter than listing the users again: it also shows a change to
  // the file that no query would reveal.
  const std::string before = read(db);
  auto added = tools::add_user(db, {"ALICE", "member", "password c"});
  ASSERT_FALSE(added);
  EXPECT_NE(added.error().message.find(R"(a user named "alice" exists already)"), std::string::npos)
      << added.error().message;
  EXPECT_EQ(read(db), before);
}

TEST(RenameUser, AllowsAChangeOfCaseAloneButNotAnotherUsersName) {
  scratch dir;
  const fs::path db = filled_database(dir);
  // The stored name equals the new one when case is ignored, so the check for a taken name has to
  // leave out the row being renamed.
  ASSERT_TRUE(tools::rename_user(db, "alice", "Alice"));
  // Uses the new spelling, because the user to rename is looked up by exact name. The message
  // quotes the other user's stored spelling, "bob", and not the "BOB" asked for.
  auto clash = tools::rename_user(db, "Alice", "BOB");
  ASSERT_FALSE(clash);
  EXPECT_NE(clash.error().message.find(R"("bob" exists already)"), std::string::npos);
  auto users = tools::list_users(db);
  ASSERT_TRUE(users);
  ASSERT_EQ(users->size(), 2u);
  EXPECT_EQ((*users)[0].name, "Alice");
  EXPECT_EQ((*users)[0].uid, 1);
}

TEST(ListCompletions, NewestFirstWithNamesAndNumbersThatRemovalTakes) {
  scratch dir;
  const fs::path db = filled_database(dir);
  auto all = tools::list_completions(db, std::nullopt);
  ASSERT_TRUE(all) << all.error().message;
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].time, "2026-12-21T08:00:00.000Z");
  EXPECT_EQ((*all)[0].user, "bob");
  EXPECT_EQ((*all)[0].activity, "Run");
  EXPECT_EQ((*all)[2].activity, std::nullopt);  // tid 9 names no activity
  EXPECT_EQ((*all)[2].tid, 9);

  auto alices = tools::list_completions(db, std::string("alice"));
  ASSERT_TRUE(alices);
  ASSERT_EQ(alices->size(), 2u);
  // Of alice's two rows, the one of 20 December (10 points) comes before the one of 19 December (4
  // points).
  EXPECT_EQ((*alices)[0].points, 10);
  EXPECT_EQ((*alices)[1].points, 4);

  const std::int64_t number = (*alices)[0].number;
  auto removed = tools::remove_completion(db, number);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(removed->time, "2026-12-20T08:00:00.000Z");
  auto left = tools::list_completions(db, std::string("alice"));
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].points, 4);
  // The number is gone after the first removal, so a repeat is an error and not a silent success.
  EXPECT_FALSE(tools::remove_completion(db, number));
}

TEST(Check, FindsWhatTheServiceCouldNotRead) {
  struct test_case {
    const char* name;
    const char* change;
    const char* want;  // nullptr: sound
  };
  // Extra tables and indexes are tolerated, but an extra, missing or reordered column is not. In
  // SQLite, only INTEGER PRIMARY KEY makes tid the row number itself, so a plain INTEGER column
  // counts as a different layout. Each faulty case breaks one table, which is why exactly one
  // problem is expected.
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
    // A new folder and database for each case, so that one case's schema change cannot carry over
    // into the next.
    scratch dir;
    const fs::path db = filled_database(dir);
    sql(db, c.change);
    auto problems = tools::check(db);
    // A wrong layout is a finding, not a failure of the call: the result succeeds and carries the
    // list.
    ASSERT_TRUE(problems) << problems.error().message;
    if (c.want == nullptr) {
      EXPECT_TRUE(problems->empty()) << problems->front();
      // The text after << is evaluated only when the expectation fails, so front() is not reached
      // on an empty list.
      continue;
    }
    ASSERT_EQ(problems->size(), 1u);
    EXPECT_NE(problems->front().find(c.want), std::string::npos) << problems->front();
  }
}

TEST(Check, ReportsACorruptPage) {
  scratch dir;
  const fs::path db = filled_database(dir);
  std::string bytes = read(db);
  // SQLite's default page size, which the offsets below depend on. The loop overwrites bytes 4104
  // to 8191: page two without its first 8 bytes, the length of a leaf page's header. Page one,
  // with the file header and the schema, stays intact.
  const std::size_t page = 4096;
  ASSERT_GE(bytes.size(), 3 * page);
  // The second page is the root of a table: garble its cells but keep the file's header.
  for (std::size_t i = page + 8; i < 2 * page; ++i) {
    bytes[i] = static_cast<char>(0xA5);
  }
  write(db, bytes);
  auto problems = tools::check(db);
  // Either the check itself stops on the damage or it lists it; it never calls the file sound.
  if (problems) {
    ASSERT_FALSE(problems->empty());
  } else {
    EXPECT_FALSE(problems.error().message.empty());
  }
}

TEST(Backup, MakesAPrivateSoundCopyAndNeverReplacesAFile) {
  scratch dir;
  const fs::path db = filled_database(dir);
  const fs::path dest = dir.path() / "backups" / "copy.db";
  ASSERT_TRUE(tools::backup(db, dest));
  EXPECT_EQ(mode_of(dest), 0600u);
  EXPECT_EQ(mode_of(dest.parent_path()), 0700u);
  EXPECT_EQ(tools::inspect(dest), tools::file_kind::ours);
  auto problems = tools::check(dest);
  ASSERT_TRUE(problems);
  EXPECT_TRUE(problems->empty());
  auto copied = tools::list_completions(dest, std::nullopt);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->size(), 3u);

  const std::string before = read(dest);
  auto again = tools::backup(db, dest);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("never replaces"), std::string::npos);
  EXPECT_EQ(read(dest), before);
  // Only copy.db may be in the folder, so neither the first backup, the reads of the copy nor the
  // refused second attempt left a temporary or side file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest.parent_path()), {}), 1);
}

TEST(RosterJson, NumbersAndEscapedNamesOnly) {
  EXPECT_EQ(tools::roster_json({}), "[]");
  EXPECT_EQ(tools::roster_json({{1, "demo", "admin"}, {2, "alice", "member"}}),
            R"([{"UID":1,"Name":"demo"},{"UID":2,"Name":"alice"}])");
  EXPECT_EQ(tools::roster_json({{7, "a\"b</script>\\", "admin"}}),
            R"([{"UID":7,"Name":"a\"b\u003c/script\u003e\\"}])");
}

TEST(PublishRoster, ReplacesTheFileWholeAndLeavesItReadableByAll) {
  scratch dir;
  const fs::path db = filled_database(dir);
  const fs::path scripts = dir.path() / "scripts";
  fs::create_directory(scripts);
  write(scripts / "roster.json", "old");
  // Under this mask a file created with 0644 would end up as 0600, so the mode checked below shows
  // that the mask does not decide it. The mask belongs to the whole process, so it is put back
  // before any ASSERT can leave the test early.
  const mode_t old_mask = ::umask(077);
  auto written = tools::publish_roster(db, scripts);
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, 2u);
  EXPECT_EQ(read(scripts / "roster.json"), R"([{"UID":1,"Name":"alice"},{"UID":2,"Name":"bob"}])");
  EXPECT_EQ(mode_of(scripts / "roster.json"), 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(scripts), {}), 1);  // no temporary left

  // Unlike the folders for a database or a backup, a missing roster folder is not created but
  // refused.
  auto missing = tools::publish_roster(db, dir.path() / "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("is not a folder"), std::string::npos);
}

TEST(CreateDatabase, AFailureHalfwayLeavesNoFileBehind) {
  scratch dir;
  const fs::path db = dir.path() / "data.db";
  // The second user's name is taken by the first: the insert fails after the schema exists.
  auto made =
      tools::create_database(db, tools::demo_activities(),
                             {{"sam", "member", "password one"}, {"sam", "admin", "password two"}});
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().message.find("exists already"), std::string::npos) << made.error().message;
  // An empty folder rules out the temporary file and any SQLite side file as well as data.db
  // itself.
  EXPECT_TRUE(fs::is_empty(dir.path())) << "left: " << fs::directory_iterator(dir.path())->path();
}

TEST(CreateDatabase, ReplacesAnEmptyFileButNothingElse) {
  scratch dir;
  const fs::path db = dir.path() / "data.db";
  write(db, "");
  ASSERT_TRUE(tools::create_database(db, {}, {}));
  EXPECT_EQ(tools::inspect(db), tools::file_kind::ours);
  // The file is now ours, and that alone is enough for a refusal, although it holds no users or
  // activities.
  EXPECT_FALSE(tools::create_database(db, {}, {}));
}

TEST(CreateDatabase, RefusesALogLeftByAnEarlierDatabase) {
  // SQLite finds these files by the database's name plus the suffix, so a leftover one would be
  // taken as belonging to the new database.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    SCOPED_TRACE(suffix);
    scratch dir;
    const fs::path db = dir.path() / "data.db";
    write(db.string() + suffix, "old pages");
    auto made = tools::create_database(db, {}, {});
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().message.find(std::string("data.db") + suffix), std::string::npos);
    // The refusal must come before anything appears under the final name.
    EXPECT_FALSE(fs::exists(db));
  }
}

TEST(CreateDatabase, MakesAMissingFolder) {
  scratch dir;
  const fs::path db = dir.path() / "database" / "data.db";
  ASSERT_TRUE(tools::create_database(db, {}, {}));
  EXPECT_EQ(tools::inspect(db), tools::file_kind::ours);
}

TEST(ParsePoints, AcceptsWholeDecimalNumbersInRange) {
  struct test_case {
    std::string_view text;
    std::optional<std::int64_t> want;
  };
  // The limits of 64 bits are accepted, and one past the maximum gives nothing instead of wrapping
  // or clamping. The whole text has to be the number, so a plus sign, a blank on either side, a
  // fraction, an exponent or a hex prefix is refused.
  const test_case cases[] = {
      {"0", 0},
      {"-7", -7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tools::parse_points(c.text), c.want);
  }
}

TEST(RandomPassword, HasFourGroupsFromTheUnambiguousAlphabet) {
  const std::string a = tools::random_password();
  const std::string b = tools::random_password();
  EXPECT_NE(a, b);
  // 16 characters and the 3 dashes between the four groups make 19.
  ASSERT_EQ(a.size(), 19u) << a;
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    // Each group of four and its dash take five places, which puts the dashes at indexes 4, 9 and
    // 14.
    if (i % 5 == 4) {
      EXPECT_EQ(a[i], '-');
    } else {
      // The dash is in the forbidden set too, so it cannot stand inside a group.
      EXPECT_EQ(std::string_view("0Oo1lI-").find(a[i]), std::string_view::npos);
      // The cast matters because isalnum is undefined for negative values, and plain char may be
      // signed.
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(a[i])));
    }
  }
}

}  // namespace
