// The database tool run as a user runs it: its exit status, what it prints, and what the file
// holds afterwards. Every refusal must leave the file byte for byte as it was.

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage/sqlite.h"
#include "test_support/http_client.h"
#include "test_support/service.h"
#include "test_support/tool_run.h"
#include "test_support/workdir.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_tool;
using test_support::tool_binary;
using test_support::tool_run;
using test_support::tool_user;
using test_support::workdir;

// Relative to the root of the workdir, where run_tool starts the tool. The tests look at the same
// file from outside through dir.db_path().
constexpr const char* db = "database/data.db";

// The rows of a query, "|" between columns and "\n" between rows, with no final line feed.
std::string query_sql(const fs::path& file, std::string_view query) {
  // The qualified name is needed: unqualified, the call would find this function itself. One final
  // line feed is removed, so the rows "1|a\n2|b\n" become "1|a\n2|b"; a query without rows stays
  // an empty string.
  std::string rows = test_support::query_sql(file, query);
  if (!rows.empty() && rows.back() == '\n') {
    rows.pop_back();
  }
  return rows;
}

// The password that the demo command printed.
std::string printed_password(const std::string& out) {
  // Takes the rest of the line after the first label, so "password: abc\n" gives "abc". Without a
  // line feed after it, the count passed to substr exceeds what is left and substr stops at the
  // end of the text. A missing label gives an empty string.
  const std::string label = "password: ";
  const auto at = out.find(label);
  if (at == std::string::npos) {
    return "";
  }
  const auto start = at + label.size();
  return out.substr(start, out.find('\n', start) - start);
}

// The layout is read back through SQLite's own table information. For activities and history the
// declared types are compared as well as the names, so a column that is reordered, renamed or
// retyped changes the joined string and fails the test.
TEST(DbTool, DemoMakesTheLayoutTheServiceReads) {
  workdir dir;
  const tool_run r = run_tool(dir, {"demo", db});
  ASSERT_EQ(r.status, 0) << r.err;
  // The service reads every table by position.
  EXPECT_EQ(
      query_sql(dir.db_path(), "SELECT group_concat(name, ',') FROM pragma_table_info('users')"),
      "name,password,uid,role");
  EXPECT_EQ(query_sql(dir.db_path(),
                      "SELECT group_concat(name || ' ' || type, ',') FROM "
                      "pragma_table_info('activities')"),
            "tid INTEGER,name TEXT,points INTEGER");
  EXPECT_EQ(query_sql(dir.db_path(),
                      "SELECT group_concat(name || ' ' || type, ',') FROM "
                      "pragma_table_info('history')"),
            "uid INTEGER,taskid INTEGER,time TEXT,pointsGained INTEGER");
  // Write-ahead logging is recorded in the database file itself, so this new connection sees the
  // mode that the tool set.
  EXPECT_EQ(query_sql(dir.db_path(), "PRAGMA journal_mode"), "wal");
  EXPECT_NE(query_sql(dir.db_path(), "SELECT count(*) FROM activities"), "0");
  EXPECT_EQ(query_sql(dir.db_path(), "SELECT count(*) FROM history"), "0");
  // The comparison covers the whole result, so a second user would fail it as surely as a wrong
  // name or role.
  EXPECT_EQ(query_sql(dir.db_path(), "SELECT name, role FROM users"), "demo|admin");

  // The length is asserted before the password is searched for below: an empty string is found at
  // position 0 of any text, which would look like a leaked password when in fact none was printed.
  const std::string password = printed_password(r.out);
  ASSERT_GE(password.size(), 16u) << r.out;
  const std::string stored = query_sql(dir.db_path(), "SELECT password FROM users");
  // rfind with position 0 can match only at the very start, so it serves as a starts-with test.
  // The other hash checks in these tests use it the same way.
  EXPECT_EQ(stored.rfind("$argon2id$v=19$", 0), 0u) << stored;
  // Searches the raw bytes of the file rather than the rows, so a plain copy left in any table or
  // unused page of it would be found.
  EXPECT_EQ(read_file(dir.db_path()).find(password), std::string::npos);
}

TEST(DbTool, DemoPasswordsDifferFromRunToRun) {
  // Two folders are needed because demo refuses to run over a database that it has already made.
  workdir a;
  workdir b;
  const std::string first = printed_password(run_tool(a, {"demo", db}).out);
  const std::string second = printed_password(run_tool(b, {"demo", db}).out);
  // If the first run failed, its password would be "" and would differ from a good second one, so
  // the comparison alone could pass for the wrong reason.
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
}

// Follows two users through adding, listing and a change of password. Each step runs the tool as a
// new process, so whatever carries over from one to the next has to come from the file.
TEST(DbTool, UsersAreAddedListedAndRepassworded) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"init", db}).status, 0);
  const tool_run added = run_tool(dir, {"add-user", db, "alice", "member"}, "s3cret pass\n");
  ASSERT_EQ(added.status, 0) << added.err;
  // The database was just initialised, so the first user gets uid 1 and bob after her gets uid 2.
  // The queries below rely on these numbers.
  EXPECT_NE(added.out.find("uid 1"), std::string::npos) << added.out;
  ASSERT_EQ(run_tool(dir, {"add-user", db, "bob", "admin"}, "other password\n").status, 0);

  // Kept so that the hash stored after set-password can be compared with this one.
  const std::string before = query_sql(dir.db_path(), "SELECT password FROM users WHERE uid=1");
  EXPECT_EQ(before.rfind("$argon2id$", 0), 0u);
  // Looks for a fragment of the password, so that even part of it in the stored column is noticed.
  EXPECT_EQ(before.find("s3cret"), std::string::npos);

  const tool_run listed = run_tool(dir, {"list-users", db});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("alice"), std::string::npos);
  EXPECT_NE(listed.out.find("admin"), std::string::npos);
  // A hash in the listing would carry the word argon2 in its prefix, so this one search is enough
  // to show that the password column is not printed.
  EXPECT_EQ(listed.out.find("argon2"), std::string::npos) << listed.out;

  ASSERT_EQ(run_tool(dir, {"set-password", db, "alice"}, "a new password\n").status, 0);
  const std::string after = query_sql(dir.db_path(), "SELECT password FROM users WHERE uid=1");
  EXPECT_EQ(after.rfind("$argon2id$", 0), 0u);
  EXPECT_NE(after, before);
  // Setting a password may touch that one column only: alice keeps her name, uid and role, and
  // bob's row stays as it was.
  EXPECT_EQ(query_sql(dir.db_path(), "SELECT name, uid, role FROM users ORDER BY uid"),
            "alice|1|member\nbob|2|admin");
}

// The operand "-3" starts with a hyphen and still has to be taken as a number of points, not as an
// option. SELECT * also fixes the column order, with tids counted up from 1.
TEST(DbTool, AddActivityStoresAWholeNumberOfPoints) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"init", db}).status, 0);
  ASSERT_EQ(run_tool(dir, {"add-activity", db, "Mow the lawn", "-3"}).status, 0);
  ASSERT_EQ(run_tool(dir, {"add-activity", db, "Bake", "25"}).status, 0);
  EXPECT_EQ(query_sql(dir.db_path(), "SELECT * FROM activities"), "1|Mow the lawn|-3\n2|Bake|25");
}

// What a case starts from.
enum class start { ours, foreign_text, foreign_sqlite, none };

TEST(DbTool, RefusalsExitNonZeroAndLeaveTheFileAsItWas) {
  struct test_case {
    const char* name;
    start from;
    std::vector<std::string> args;
    std::string input;
    const char* message;  // part of what standard error must say
  };
  const std::vector<test_case> cases = {
      {"taken name",
       start::ours,
       {"add-user", db, "alice", "member"},
       "password\n",
       "a user named \"alice\" exists already"},
      {"taken name in capitals",
       start::ours,
       {"add-user", db, "ALICE", "member"},
       "password\n",
       "a user named \"alice\" exists already (names that differ only in letter case"},
      {"name with a blank at its end",
       start::ours,
       {"add-user", db, "bob ", "member"},
       "password\n",
       "the user name \"bob \" ends with a blank"},
      {"name with a blank at its start",
       start::ours,
       {"add-user", db, "\tbob", "member"},
       "password\n",
       "control character (U+0009"},
      {"name with a line break",
       start::ours,
       {"add-user", db, "bo\nb", "member"},
       "password\n",
       "control character (U+000A"},
      {"unknown role",
       start::ours,
       {"add-user", db, "carol", "adminn"},
       "password\n",
       "the role \"adminn\" is not one of: admin, member"},
      {"short password",
       start::ours,
       {"add-user", db, "carol", "member"},
       "short\n",
       "too short (5 characters); it needs at least 8"},
      {"empty password", start::ours, {"add-user", db, "carol", "member"}, "\n", "empty"},
      {"no password at all",
       start::ours,
       {"add-user", db, "carol", "member"},
       "",
       "no password on standard input"},
      {"empty user name",
       start::ours,
       {"add-user", db, "", "member"},
       "password\n",
       "the user name is empty"},
      {"empty role",
       start::ours,
       {"add-user", db, "carol", ""},
       "password\n",
       "the role is empty; it is one of: admin, member"},
      {"unknown user",
       start::ours,
       {"set-password", db, "nobody"},
       "password\n",
       "there is no user named \"nobody\""},
      {"user in other letter case",
       start::ours,
       {"set-password", db, "Alice"},
       "password\n",
       "there is no user named \"Alice\" (there is \"alice\")"},
      {"short new password",
       start::ours,
       {"set-password", db, "alice"},
       "1234567\n",
       "too short (7 characters)"},
      {"empty new password", start::ours, {"set-password", db, "alice"}, "\n", "empty"},
      {"rename to a taken name",
       start::ours,
       {"rename-user", db, "alice", "Bob"},
       "",
       "a user named \"bob\" exists already"},
      {"rename an unknown user",
       start::ours,
       {"rename-user", db, "carol", "dave"},
       "",
       "there is no user named \"carol\""},
      {"rename to a blank name",
       start::ours,
       {"rename-user", db, "alice", " "},
       "",
       "starts with a blank"},
      {"rename to the same name",
       start::ours,
       {"rename-user", db, "alice", "alice"},
       "",
       "already"},
      {"points with a fraction",
       start::ours,
       {"add-activity", db, "Swim", "1.5"},
       "",
       "the points must be a whole number, not \"1.5\""},
      {"points not a number", start::ours, {"add-activity", db, "Swim", "ten"}, "", "whole"},
      {"points out of range",
       start::ours,
       {"add-activity", db, "Swim", "9223372036854775808"},
       "",
       "whole"},
      {"empty activity name",
       start::ours,
       {"add-activity", db, "", "5"},
       "",
       "the activity name is empty"},
      {"activity name with a blank",
       start::ours,
       {"add-activity", db, "Swim ", "5"},
       "",
       "ends with a blank"},
      {"duplicate activity",
       start::ours,
       {"add-activity", db, "run", "5"},
       "",
       "an activity named \"Run\" exists already (tid 1)"},
      {"rename activity to a taken name",
       start::ours,
       {"rename-activity", db, "2", "RUN"},
       "",
       "an activity named \"Run\" exists already (tid 1)"},
      {"rename a missing activity",
       start::ours,
       {"rename-activity", db, "9", "Swim"},
       "",
       "there is no activity with tid 9"},
      {"rename activity by name",
       start::ours,
       {"rename-activity", db, "Run", "Swim"},
       "",
       "the tid must be a whole number, not \"Run\""},
      {"completions of an unknown user",
       start::ours,
       {"list-completions", db, "nobody"},
       "",
       "there is no user named \"nobody\""},
      {"remove a missing completion",
       start::ours,
       {"remove-completion", db, "99"},
       "",
       "there is no completion numbered 99"},
      {"remove by a word",
       start::ours,
       {"remove-completion", db, "last"},
       "",
       "must be a whole number"},
      {"backup over the database",
       start::ours,
       {"backup", db, db},
       "",
       "exists; a backup never replaces a file"},
      {"backup into a folder",
       start::ours,
       {"backup", db, "database"},
       "",
       "\"database\" is a folder; give the name of the new file"},
      {"demo over ours", start::ours, {"demo", db}, "", "already"},
      {"init over ours", start::ours, {"init", db}, "", "already"},
      {"text file",
       start::foreign_text,
       {"add-user", db, "dave", "member"},
       "password\n",
       "\"database/data.db\" is not an SQLite database; it was left as it is"},
      {"init over a text file", start::foreign_text, {"init", db}, "", "not an SQLite database"},
      {"check a text file", start::foreign_text, {"check", db}, "", "not an SQLite database"},
      {"another program's database",
       start::foreign_sqlite,
       {"add-activity", db, "Run", "5"},
       "",
       "\"database/data.db\" is another program's database, not one the service reads (the "
       "table users is missing, the table activities is missing, the table history is missing); "
       "it was left as it is"},
      {"demo over another database",
       start::foreign_sqlite,
       {"demo", db},
       "",
       "is another program's database"},
      {"list another database",
       start::foreign_sqlite,
       {"list-users", db},
       "",
       "is another program's database"},
      {"back up another database",
       start::foreign_sqlite,
       {"backup", db, "copy.db"},
       "",
       "is another program's database"},
      {"rename in another database",
       start::foreign_sqlite,
       {"rename-user", db, "a", "b"},
       "",
       "is another program's database"},
      {"a name of 120,000 characters",
       start::ours,
       {"add-user", db, std::string(120000, 'x'), "member"},
       "password\n",
       "the user name is too long (120000 characters); it may have at most 64"},
      {"a look-alike bob with a zero-width space",
       start::ours,
       {"add-user", db, "b\xe2\x80\x8bob", "member"},
       "password\n",
       "holds a format character (invisible: zero-width, direction or the like) (U+200B at "
       "character 2)"},
      {"a name with a right-to-left override",
       start::ours,
       {"add-activity", db,
        "\xe2\x80\xae"
        "nuR",
        "5"},
       "",
       "the activity name holds a format character"},
      {"points beyond what JavaScript holds",
       start::ours,
       {"add-activity", db, "Jackpot", "9223372036854775807"},
       "",
       "the points 9223372036854775807 are beyond what the page holds exactly; they lie from "
       "-9007199254740991 to 9007199254740991"},
      {"points one past what JavaScript holds",
       start::ours,
       {"add-activity", db, "Fine", "-9007199254740992"},
       "",
       "are beyond what the page holds exactly"},
      {"a password of eight blanks",
       start::ours,
       {"add-user", db, "carol", "member"},
       "        \n",
       "the password is all blanks"},
      {"half of an undo pair",
       start::ours,
       {"remove-completion", db, "2"},
       "",
       "completion 2 is the undo of completion 1 (the page records an undo as the same activity "
       "with the points negated); removing one alone would leave the other counting by itself. "
       "Remove both with: "},
      {"a lone completion as a pair",
       start::ours,
       {"remove-completion", db, "3", "--pair"},
       "",
       "completion 3 is not half of an undo pair"},
      {"a chore every 0 days",
       start::ours,
       {"set-chore", db, "1", "--every", "0"},
       "",
       "--every takes a number of days from 1 to 3660, not 0"},
      {"a chore on no known day",
       start::ours,
       {"set-chore", db, "1", "--on", "monday"},
       "",
       "--on takes weekdays such as mon,wed,fri"},
      {"a chore in turns of an unknown user",
       start::ours,
       {"set-chore", db, "1", "--turns", "alice,zed"},
       "",
       "there is no user named \"zed\""},
      {"a chore in turns with a user twice",
       start::ours,
       {"set-chore", db, "1", "--turns", "alice,bob,alice"},
       "",
       "--turns names \"alice\" twice"},
      {"a chore of a missing activity",
       start::ours,
       {"set-chore", db, "9", "--anyone"},
       "",
       "there is no activity with tid 9"},
      {"missing file",
       start::none,
       {"add-user", db, "erin", "member"},
       "password\n",
       "does not exist"},
      {"check a missing file", start::none, {"check", db}, "", "does not exist"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    workdir dir;
    switch (c.from) {
      case start::ours:
        ASSERT_EQ(run_tool(dir, {"init", db}).status, 0);
        ASSERT_EQ(run_tool(dir, {"add-user", db, "alice", "member"}, "password a\n").status, 0);
        ASSERT_EQ(run_tool(dir, {"add-user", db, "bob", "member"}, "password b\n").status, 0);
        ASSERT_EQ(run_tool(dir, {"add-activity", db, "Run", "5"}).status, 0);
        ASSERT_EQ(run_tool(dir, {"add-activity", db, "Swim", "7"}).status, 0);
        dir.sql(
            "INSERT INTO history VALUES (1, 1, '2026-12-21T09:00:00.000Z', 5);"
            "INSERT INTO history VALUES (1, 1, '2026-12-21T09:00:04.000Z', -5);"
            "INSERT INTO history VALUES (2, 2, '2026-12-21T10:00:00.000Z', 7);");
        break;
      case start::foreign_text:
        dir.write(db, "shopping list: milk, eggs\n");
        break;
      case start::foreign_sqlite:
        dir.sql("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me');");
        break;
      case start::none:
        break;
    }
    const std::string before = read_file(dir.db_path());
    const tool_run r = run_tool(dir, c.args, c.input);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.db_path()), before);
    EXPECT_EQ(fs::exists(dir.db_path()), c.from != start::none);
    EXPECT_FALSE(fs::exists(dir.root() / "copy.db"));
  }
}

TEST(DbTool, WrongUsageSaysWhatIsWrongAndExitsWithStatusTwo) {
  struct test_case {
    std::vector<std::string> args;
    const char* message;
    const char* usage;  // the usage shown: one command's line, or the whole list
  };
  const test_case cases[] = {
      {{}, "no command given", "usage:\n  scorekeeper-db init PATH"},
      {{"init"}, "init takes 1 operand (PATH), not 0", "usage: scorekeeper-db init PATH\n"},
      {{"add-user", db, "alice"},
       "add-user takes 3 operands (PATH NAME ROLE), not 2",
       "usage: scorekeeper-db add-user PATH NAME ROLE\n"},
      {{"frobnicate", db}, "unknown command \"frobnicate\"", "scorekeeper-db upgrade PATH"},
      {{"publish-roster", db, "scripts"}, "unknown command \"publish-roster\"", "usage:"},
      {{"init", "-x"},
       "init has no option \"-x\" (an operand that starts with \"-\" goes after \"--\")",
       "usage: scorekeeper-db init PATH\n"},
      {{"list-users", "--all", db},
       "list-users has no option \"--all\" (an operand that starts with \"-\" goes after \"--\")",
       "usage:"},
      {{"set-chore", db, "1", "--every", "3", "--on", "mon"},
       "--every and --on exclude each other",
       "usage: scorekeeper-db set-chore PATH TID"},
      {{"set-chore", db, "1", "--member"}, "--member needs a value", "usage:"},
      {{"set-chore", db, "1"},
       "set-chore needs a repeat (--every, --on or --no-repeat), whom it falls to (--anyone, "
       "--member or --turns), or both",
       "see:"},
      {{"upgrade", db, "--hash-passwords", "--hash-passwords"},
       "--hash-passwords is given twice",
       "usage: scorekeeper-db upgrade PATH [--hash-passwords]\n"},
      {{"list-users", db, "extra"}, "list-users takes 1 operand (PATH), not 2", "usage:"},
      {{"list-completions", db, "alice", "bob"},
       "list-completions takes 1 or 2 operands (PATH [NAME]), not 3",
       "usage: scorekeeper-db list-completions PATH [NAME]"},
      {{"backup", db},
       "backup takes 2 operands (PATH DEST [--keep N] [--quiet]), not 1",
       "usage: scorekeeper-db backup PATH DEST [--keep N] [--quiet]\n"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.message);
    workdir dir;
    const tool_run r = run_tool(dir, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(std::string("scorekeeper-db: ") + c.message + "\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.usage), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.db_path()));
  }
}

// Gives the permission bits of `path`, with the set-id and sticky bits and without the file type.
// A failed stat gives 0, which equals none of the modes the tests expect, so a missing file fails
// the comparison.
unsigned mode_of(const fs::path& path) {
  // The word struct is required here, because the function stat hides the type of the same name.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return 0;
  }
  return st.st_mode & 07777;
}

TEST(DbTool, ActivitiesAreListedAndRenamedWithTheRightPlurals) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"init", db}).status, 0);
  // An empty list is a success with a sentence of its own, not an error and not a bare heading.
  const tool_run empty = run_tool(dir, {"list-activities", db});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "No activities.\n");
  // The amounts 1 and 12 were chosen for the wording: "1 point" against "12 points". The tids in
  // these replies, 1 and 2, are the ones used below.
  const tool_run one = run_tool(dir, {"add-activity", db, "Feed the cat", "1"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "Added activity \"Feed the cat\" (tid 1, 1 point)\n");
  const tool_run many = run_tool(dir, {"add-activity", db, "Mow", "12"});
  EXPECT_EQ(many.out, "Added activity \"Mow\" (tid 2, 12 points)\n");

  // The activity is picked by its tid. Its points are not mentioned in the command and must still
  // be 12 in the listing that follows.
  const tool_run renamed = run_tool(dir, {"rename-activity", db, "2", "Mow the lawn"});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_EQ(renamed.out, "Renamed activity 2 to \"Mow the lawn\"\n");
  const tool_run listed = run_tool(dir, {"list-activities", db});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // Numbers are aligned to the right under their headings, each column being six wide with two
  // blanks between. Exact comparison makes the spacing part of what the tool promises.
  EXPECT_EQ(listed.out,
            "   tid  points  name\n"
            "     1       1  Feed the cat\n"
            "     2      12  Mow the lawn\n");
}

// The completion numbers are the rowids of history. The test lists them, removes one by the number
// shown, and then asks SQLite which rows are left.
TEST(DbTool, CompletionsAreListedNewestFirstAndRemovedByNumber) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"demo", db}).status, 0);
  ASSERT_EQ(run_tool(dir, {"add-user", db, "alice", "member"}, "password a\n").status, 0);
  // Insertion gives the rows numbers 1 to 4, while their dates are the 20th, 21st, 19th and 18th.
  // Newest first is therefore 2, 1, 3, 4, an order that neither the numbers nor their reverse
  // would give. Uid 7 and tid 99 belong to no user or activity.
  dir.sql(
      "INSERT INTO history VALUES (1, 1, '2026-12-20T08:00:00.000Z', 10);"
      "INSERT INTO history VALUES (2, 4, '2026-12-21T08:00:00.000Z', 3);"
      "INSERT INTO history VALUES (1, 2, '2026-12-19T08:00:00.000Z', 5);"
      "INSERT INTO history VALUES (7, 99, '2026-12-18T08:00:00.000Z', 1);");
  const tool_run all = run_tool(dir, {"list-completions", db});
  ASSERT_EQ(all.status, 0) << all.err;
  // A row whose user or activity is unknown is still listed, as "uid 7" and "tid 99". It also
  // shows 1 point, which can only come from the completion, since there is no activity to take it
  // from.
  EXPECT_EQ(all.out,
            "number  time                      user   points  activity\n"
            "     2  2026-12-21T08:00:00.000Z  alice       3  Water the plants\n"
            "     1  2026-12-20T08:00:00.000Z  demo       10  Wash the dishes\n"
            "     3  2026-12-19T08:00:00.000Z  demo        5  Take out the rubbish\n"
            "     4  2026-12-18T08:00:00.000Z  uid 7       1  tid 99\n"
            "4 completions, newest first; remove one with: " +
                tool_binary().string() + " remove-completion database/data.db NUMBER\n");

  // Filtering by user keeps the numbers of the full list: demo's rows are still 1 and 3, so a
  // number read here can be given to remove-completion.
  const tool_run demos = run_tool(dir, {"list-completions", db, "demo"});
  ASSERT_EQ(demos.status, 0) << demos.err;
  EXPECT_NE(demos.out.find("     1  2026-12-20"), std::string::npos) << demos.out;
  EXPECT_NE(demos.out.find("2 completions"), std::string::npos) << demos.out;
  EXPECT_EQ(demos.out.find("alice"), std::string::npos) << demos.out;

  const tool_run removed = run_tool(dir, {"remove-completion", db, "1"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out,
            "Removed completion 1: demo, \"Wash the dishes\", 10 points, at "
            "2026-12-20T08:00:00.000Z\n");
  // Ordered by rowid, the task ids were 1, 4, 2, 99. Without the first row 4, 2, 99 remain, which
  // shows that exactly the chosen row went.
  EXPECT_EQ(query_sql(dir.db_path(), "SELECT taskid FROM history ORDER BY rowid"), "4\n2\n99");
  const tool_run none = run_tool(dir, {"list-completions", db, "alice"});
  // The comma after the word matters: "1 completions," would not match, so this also covers the
  // singular.
  EXPECT_NE(none.out.find("1 completion,"), std::string::npos) << none.out;
}

TEST(DbTool, RenamedUserSignsInByTheNewName) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"init", db}).status, 0);
  ASSERT_EQ(run_tool(dir, {"add-user", db, "alice", "member"}, "correct horse\n").status, 0);
  const tool_run renamed = run_tool(dir, {"rename-user", db, "alice", "Alice B"});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  // The service starts after the last tool run, so it works on the finished file.
  test_support::service svc(dir);
  const auto ok = test_support::post("/login", R"({"name":"Alice B","password":"correct horse"})");
  EXPECT_EQ(ok.status, 200) << ok.body;
  // The rename keeps the uid, so completions recorded under uid 1 still belong to the same person.
  // The password is the one given before the rename.
  EXPECT_NE(ok.body.find("\"uid\": 1"), std::string::npos);
  EXPECT_EQ(test_support::post("/login", R"({"name":"alice","password":"correct horse"})").status,
            404);
}

// The service opens the file with creation, so a start without a database leaves an empty file;
// a database made elsewhere may have no tables yet. Neither holds anything to lose.
TEST(DbTool, DemoReplacesAFileWithoutTablesButNotOneWithData) {
  // Pairs a file that exists before demo runs with the exit status it should lead to. The last
  // case shows that a table counts as content even when it has no rows.
  struct test_case {
    const char* name;
    const char* sql;  // nullptr: a file of no bytes
    int want_status;
  };
  // Creating and dropping a table leaves a file that has bytes and a valid SQLite header but an
  // empty schema, unlike the first case, which has no bytes at all.
  const test_case cases[] = {
      {"no bytes", nullptr, 0},
      {"no tables", "CREATE TABLE t (x); DROP TABLE t;", 0},
      {"a table without rows", "CREATE TABLE t (x);", 1},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    workdir dir;
    // The two ways of making the file differ on purpose: write puts down exactly zero bytes, while
    // sql goes through SQLite and so leaves a real database file.
    if (c.sql == nullptr) {
      dir.write(db, "");
    } else {
      dir.sql(c.sql);
    }
    const std::string before = read_file(dir.db_path());
    const tool_run r = run_tool(dir, {"demo", db});
    EXPECT_EQ(r.status, c.want_status) << r.err;
    if (c.want_status == 0) {
      EXPECT_EQ(query_sql(dir.db_path(), "SELECT name FROM users"), "demo");
      // The file at this path was made by the test and not by the tool, so demo has to see to the
      // mode in this case as well.
      EXPECT_EQ(mode_of(dir.db_path()), 0600u);
    } else {
      EXPECT_EQ(read_file(dir.db_path()), before);
    }
  }
}

TEST(DbTool, ANewDatabaseAndItsFolderAreTheOwnersOnly) {
  // The workdir is told not to make the database folder, so demo must make it and the mode
  // compared below is the tool's choice.
  workdir dir({.database_folder = false});
  const tool_run r = run_tool(dir, {"demo", db});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode_of(dir.root() / "database"), 0700u);
  EXPECT_EQ(mode_of(dir.db_path()), 0600u);
  // The message names the program as it was started, so the command can be pasted.
  EXPECT_NE(r.out.find("  " + tool_binary().string() + " set-password database/data.db demo\n"),
            std::string::npos)
      << r.out;
}

TEST(DbTool, CheckPassesAFreshDatabaseAndNamesAMissingTable) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"demo", db}).status, 0);
  const tool_run ok = run_tool(dir, {"check", db});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "database/data.db: ok (integrity, tables, schema version 2)\n");
  dir.sql("DROP TABLE history;");
  const tool_run bad = run_tool(dir, {"check", db});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "scorekeeper-db: database/data.db: 1 problem; the service cannot read its tables\n"
            "  schema: the table history is missing\n");
}

// A completion whose 200 came back before the backup started must be in the copy, and the copy
// must be sound, while the service keeps writing from several connections.
TEST(DbTool, BackupWhileTheServiceWritesHoldsEveryAcknowledgedCompletion) {
  // Not a concurrency test: the writers keep the service writing; the subject is the copy.
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"demo", db}).status, 0);
  test_support::service svc(dir);
  constexpr int writers = 4;
  // Each writer looks at this between two requests, so it finishes the one in hand and records its
  // result before the thread ends.
  std::atomic<bool> stop{false};
  std::mutex guard;  // guards `acknowledged`
  std::vector<std::string> acknowledged;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    // `w` is captured by value because the loop changes it while the threads are starting;
    // everything else is shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, w] {
      for (int n = 0; !stop.load(); ++n) {
        // Thread number and counter make each time value unique, such as "w2-17", so a row in the
        // copy can be traced to one request.
        const std::string time = "w" + std::to_string(w) + "-" + std::to_string(n);
        const auto r = test_support::post(
            "/completeTask", R"({"uid":1,"tid":1,"time":")" + time + R"(","pointsGained":10})");
        if (r.status != 200) {
          ++failures;
          continue;
        }
        // The time is recorded after the 200 has arrived, so the list may lag behind the service
        // but does not run ahead of it. The lock covers the push alone and not the request, so the
        // writers do not wait for one another's replies.
        std::scoped_lock lock(guard);
        acknowledged.push_back(time);
      }
    });
  }
  // Gives the writers time to collect completions. The count is asserted to be above 10 later, so
  // that the comparison with the copy has something to work on.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<std::string> before_backup;
  {
    // Copied under the lock before the backup starts. What is acknowledged from here on may or may
    // not be in the backup, so it is not demanded.
    std::scoped_lock lock(guard);
    before_backup = acknowledged;
  }
  const tool_run r = run_tool(dir, {"backup", db, "backups/copy.db"});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // writes go on after the copy
  stop = true;
  for (std::thread& t : threads) {
    t.join();
  }
  // The first assertion comes after the joins: ASSERT leaves the function at once, and destroying
  // a thread that has not been joined ends the whole process.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(failures.load(), 0);
  ASSERT_GT(before_backup.size(), 10u);
  const fs::path copy = dir.root() / "backups" / "copy.db";
  EXPECT_EQ(mode_of(copy), 0600u);
  // SQLite answers this with the single row "ok" when it finds no damage, so any other text is a
  // report of problems.
  EXPECT_EQ(query_sql(copy, "PRAGMA integrity_check"), "ok");
  // With a line feed on both sides of every time, a search matches whole lines: "w1-1" is not
  // found inside "w1-10". The leading one also means one more line feed than rows, so two rows
  // give three; the count below subtracts it.
  const std::string times = "\n" + query_sql(copy, "SELECT time FROM history") + "\n";
  std::size_t missing = 0;
  for (const std::string& t : before_backup) {
    missing += times.find("\n" + t + "\n") == std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(missing, 0u) << "of " << before_backup.size();
  // The copy is a snapshot: it holds no more than the service had acknowledged by its end.
  EXPECT_LE(std::count(times.begin(), times.end(), '\n') - 1,
            static_cast<long>(acknowledged.size()) + writers);
}

// On a terminal a mistyped confirmation is asked for again rather than ending the command.
TEST(DbTool, TerminalAsksAgainAfterAMismatchedConfirmation) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"init", db}).status, 0);
  const std::string binary = tool_binary().string();
  // forkpty gives the child a new terminal as its standard input, output and error; the test reads
  // and types through this master end.
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir.root().c_str()) != 0) {
      ::_exit(127);
    }
    ::execl(binary.c_str(), binary.c_str(), "add-user", db, "carol", "member", nullptr);
    ::_exit(127);
  }
  // Holds the output not yet matched. Each successful call of `expect` removes what it used, so a
  // series of calls demands the texts in that order.
  std::string seen;
  // Reads until `text` appears; false after five seconds without it.
  auto expect = [&](std::string_view text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits in steps of at most 100 milliseconds, so the deadline is looked at again even when the
    // tool prints nothing. One read may bring half a prompt, which is why the search runs over
    // everything gathered so far.
    while (seen.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buffer[512];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        // Zero or an error means that the other end of the terminal is gone and no more text can
        // come, so the wait ends here instead of running to the deadline.
        if (n <= 0) {
          return seen.find(text) != std::string::npos;
        }
        seen.append(buffer, static_cast<std::size_t>(n));
      }
    }
    // Without this, the second wait for the password prompt would be met at once by the first
    // prompt, and the next line would be typed too early.
    seen.erase(0, seen.find(text) + text.size());
    return true;
  };
  auto type = [&](std::string_view line) { (void)!::write(master, line.data(), line.size()); };
  EXPECT_TRUE(expect("Password for \"carol\": ")) << seen;
  // After five characters the next text expected is the password prompt and not "Again: ", so the
  // length is judged before a confirmation is asked for.
  type("short\n");
  EXPECT_TRUE(expect("too short (5 characters)")) << seen;
  EXPECT_TRUE(expect("Password for \"carol\": ")) << seen;
  type("first password\n");
  EXPECT_TRUE(expect("Again: ")) << seen;
  // Differs from the first entry in its last letter alone. After the mismatch the tool starts
  // again from the first prompt, so both entries have to be typed anew.
  type("first passwort\n");
  EXPECT_TRUE(expect("The two passwords differ; try again.")) << seen;
  EXPECT_TRUE(expect("Password for \"carol\": ")) << seen;
  type("second password\n");
  EXPECT_TRUE(expect("Again: ")) << seen;
  type("second password\n");
  EXPECT_TRUE(expect("Added user \"carol\"")) << seen;
  EXPECT_EQ(seen.find("second password"), std::string::npos) << "echoed: " << seen;
  // The master end stays open until the child has been waited for. Closing it earlier would hang
  // up the terminal, and the signal for that ends a process by default.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Signing in with the second password shows that the confirmed entry was stored, not the one
  // from the failed round.
  test_support::service svc(dir);
  EXPECT_EQ(test_support::post("/login", R"({"name":"carol","password":"second password"})").status,
            200);
}

// The hash the tool stores must be one the service's login accepts, in the columns it reads.
TEST(DbTool, ServiceSignsInAUserTheToolAdded) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"init", db}).status, 0);
  // The line feed that ends the input is not part of the password: the sign-in below sends the
  // same words without it and is accepted.
  ASSERT_EQ(run_tool(dir, {"add-user", db, "alice", "member"}, "correct horse\n").status, 0);
  test_support::service svc(dir);
  const auto right = test_support::post("/login", R"({"name":"alice","password":"correct horse"})");
  EXPECT_EQ(right.status, 200) << right.body;
  // The whole body is compared, so the indentation, the order of the fields and the absence of any
  // further field are all fixed here.
  EXPECT_EQ(right.body,
            "{\n    \"uid\": 1,\n    \"name\": \"alice\",\n    \"role\": \"member\"\n}");
  // One letter differs in case. The status is the same 404 that a name no longer in use gets in
  // the rename test, so it does not tell a wrong password from an unknown user.
  const auto wrong = test_support::post("/login", R"({"name":"alice","password":"correct horsE"})");
  EXPECT_EQ(wrong.status, 404);
}

// A database in the layout the service reads, made by hand or by an earlier program: plain
// tables, plain-text passwords, no application id, user_version 0.
void make_by_hand(const workdir& dir) {
  dir.sql(
      "CREATE TABLE users (name TEXT, password TEXT, uid INTEGER PRIMARY KEY, role TEXT);"
      "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER);"
      "CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER);"
      "INSERT INTO users VALUES ('ann', 'secret12', 1, 'admin'), ('bob', 'bobs pass', 2, "
      "'member');"
      "INSERT INTO activities (name, points) VALUES ('Dishes', 10), ('Bins', 5);"
      "INSERT INTO history VALUES (1, 1, '2026-01-01T08:00:00Z', 10),"
      " (2, 2, '2026-01-02T08:00:00Z', 5);");
}

// The placeholder for the program's path in the expected output below.
std::string with_program(std::string text) {
  for (std::size_t at; (at = text.find("PROGRAM")) != std::string::npos;) {
    text.replace(at, 7, tool_binary().string());
  }
  return text;
}

TEST(DbTool, ReadsAFileMadeByHandAsItIsAndWritesOnlyAfterAnUpgrade) {
  struct test_case {
    std::vector<std::string> args;
    int status;
    const char* out;  // all of standard output (PROGRAM: the tool's path)
    const char* err;  // part of standard error
  };
  const test_case cases[] = {
      {{"list-users", db},
       0,
       "   uid  name  role\n     1  ann   admin\n     2  bob   member\n",
       ""},
      {{"list-activities", db},
       0,
       "   tid  points  name\n     1      10  Dishes\n     2       5  Bins\n",
       ""},
      {{"list-completions", db, "ann"},
       0,
       "number  time                  user  points  activity\n"
       "     1  2026-01-01T08:00:00Z  ann       10  Dishes\n"
       "1 completion, newest first; remove one with: PROGRAM remove-completion database/data.db "
       "NUMBER\n",
       ""},
      {{"check", db},
       3,
       "database/data.db: the service reads it, but it needs an upgrade\n"
       "  no application id: the tool's mark on a database it looks after\n"
       "  schema version 0 (user_version); this tool makes version 2\n"
       "  no household tables (household_chores, household_turns, household_sync, "
       "household_positions): repeating chores and turns need them\n"
       "  2 of 2 users have a plain-text password: the service accepts it, but anyone who can "
       "read the file reads it\n"
       "  add what it lacks with: PROGRAM upgrade database/data.db --hash-passwords (it takes a "
       "backup first)\n",
       ""},
      {{"backup", db, "copy.db"}, 0, "Backed up database/data.db to copy.db\n", ""},
      {{"add-user", db, "cy", "member"},
       1,
       "",
       "scorekeeper-db: \"database/data.db\" is a database the service reads, but not yet one "
       "this tool changes (no application id, schema version 0); add what it lacks with: "},
      {{"add-activity", db, "Mop", "3"},
       1,
       "",
       "upgrade database/data.db (it takes a backup first)"},
      {{"remove-completion", db, "1"}, 1, "", "not yet one this tool changes"},
      {{"set-chore", db, "1", "--every", "2"}, 1, "", "not yet one this tool changes"},
      {{"list-chores", db}, 1, "", "has no household tables yet; add them with: "},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    workdir dir;
    make_by_hand(dir);
    const std::string before = read_file(dir.db_path());
    const tool_run r = run_tool(dir, c.args, "password c\n");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, with_program(c.out));
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.db_path()), before);
    // Reading leaves no log files behind.
    EXPECT_FALSE(fs::exists(dir.db_path().string() + "-wal"));
    EXPECT_FALSE(fs::exists(dir.db_path().string() + "-shm"));
  }
}

TEST(DbTool, UpgradeKeepsEverySignInAndAddsTheHouseholdTables) {
  workdir dir;
  make_by_hand(dir);
  const tool_run r = run_tool(dir, {"upgrade", db, "--hash-passwords"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string first = r.out.substr(0, r.out.find('\n'));
  ASSERT_EQ(first.rfind("Backed up database/data.db to database/data.db.before-upgrade-0-", 0), 0u)
      << r.out;
  const fs::path copy = dir.root() / first.substr(first.find(" to ") + 4);
  EXPECT_EQ(query_sql(copy, "PRAGMA application_id"), "0");  // the file as it was
  EXPECT_EQ(mode_of(copy), 0600u);
  EXPECT_EQ(query_sql(copy, "SELECT password FROM users WHERE uid = 1"), "secret12");
  EXPECT_EQ(r.out.substr(first.size() + 1),
            "Upgraded database/data.db from schema version 0 to 2:\n"
            "  added the application id (the tool's mark) and the schema version\n"
            "  added the household tables (household_chores, household_turns, household_sync, "
            "household_positions)\n"
            "  hashed 2 plain-text passwords (the users sign in as before)\n"
            "  journal mode: wal\n");
  EXPECT_EQ(query_sql(dir.db_path(), "PRAGMA user_version"), "2");
  EXPECT_EQ(
      query_sql(dir.db_path(), "SELECT count(*) FROM users WHERE password LIKE '$argon2id$%'"),
      "2");

  const tool_run checked = run_tool(dir, {"check", db});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  const std::string upgraded = read_file(dir.db_path());
  const tool_run again = run_tool(dir, {"upgrade", db});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "database/data.db is at schema version 2 already; it was left as it is\n");
  EXPECT_EQ(read_file(dir.db_path()), upgraded);
  EXPECT_EQ(run_tool(dir, {"add-user", db, "cy", "member"}, "cys password\n").status, 0);

  test_support::service svc(dir);
  EXPECT_EQ(test_support::post("/login", R"({"name":"ann","password":"secret12"})").status, 200);
  EXPECT_EQ(test_support::post("/login", R"({"name":"bob","password":"bobs pass"})").status, 200);
  EXPECT_EQ(test_support::post("/login", R"({"name":"cy","password":"cys password"})").status, 200);
  const auto listed = test_support::get("/getHistory");
  EXPECT_NE(listed.body.find("2026-01-02T08:00:00Z"), std::string::npos) << listed.body;
}

TEST(DbTool, HelpAndVersionTouchNothing) {
  struct test_case {
    std::vector<std::string> args;
    const char* out;  // the start of standard output
  };
  const test_case cases[] = {
      {{"init", "--help"}, "usage: scorekeeper-db init PATH\n"},
      {{"demo", "--help"}, "usage: scorekeeper-db demo PATH\n"},
      {{"demo", db, "-h"}, "usage: scorekeeper-db demo PATH\n"},
      {{"upgrade", "--help", db}, "usage: scorekeeper-db upgrade PATH [--hash-passwords]\n"},
      {{"set-chore", "--help"},
       "usage: scorekeeper-db set-chore PATH TID [--every N | --on WEEKDAYS | --no-repeat] "
       "[--anyone | --member NAME | --turns NAMES]\n"},
      {{"--help"}, "usage:\n  scorekeeper-db init PATH\n"},
      {{"--version"}, "scorekeeper-db: makes and upgrades databases of schema version 2; SQLite "},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    workdir dir;
    const tool_run r = run_tool(dir, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("This password is shown only now"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(dir.db_path()));
    EXPECT_FALSE(fs::exists(dir.root() / "--help"));
    EXPECT_FALSE(fs::exists(dir.root() / "-h"));
  }
  workdir dir;
  const tool_run rules = run_tool(dir, {"--help"});
  EXPECT_NE(rules.out.find("  user name, activity name: 1 to 64 characters"), std::string::npos)
      << rules.out;
  EXPECT_NE(rules.out.find("  points: a whole number from -9007199254740991 to 9007199254740991"),
            std::string::npos);
}

TEST(DbTool, ListUsersLinesUpNamesByHowWideTheyShow) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"init", db}).status, 0);
  for (const char* name : {"Zo\xc3\xab", "\xe6\x97\xa5\xe6\x9c\xac", "bob"}) {
    ASSERT_EQ(run_tool(dir, {"add-user", db, name, "member"}, "password x\n").status, 0);
  }
  const tool_run r = run_tool(dir, {"list-users", db});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "   uid  name  role\n"
            "     1  Zo\xc3\xab   member\n"
            "     2  \xe6\x97\xa5\xe6\x9c\xac  member\n"
            "     3  bob   member\n");
}

TEST(DbTool, ChoresAreSetAndListedAsTheHouseholdRoutesReadThem) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"demo", db}).status, 0);
  ASSERT_EQ(run_tool(dir, {"add-user", db, "alice", "member"}, "password a\n").status, 0);
  struct step {
    std::vector<std::string> args;
    std::string out;  // TODAY: the local date
  };
  const std::vector<step> steps = {
      {{"list-chores", db},
       "No activity repeats or is assigned; set one with: PROGRAM set-chore "
       "database/data.db TID ...\n"},
      {{"set-chore", db, "1", "--every", "3", "--turns", "demo,alice"},
       "Activity 1 \"Wash the dishes\": every 3 days, in turns: demo, alice, since TODAY\n"},
      {{"set-chore", db, "2", "--on", "mon,thu", "--member", "alice"},
       "Activity 2 \"Take out the rubbish\": on mon, thu, alice, since TODAY\n"},
      {{"set-chore", db, "3", "--member", "demo"},
       "Activity 3 \"Vacuum the living room\": no repeat, demo\n"},
      {{"set-chore", db, "3", "--anyone"},
       "Activity 3 \"Vacuum the living room\": no repeat, anyone\n"},
      {{"list-chores", db},
       "   tid  repeat        falls to               since       activity\n"
       "     1  every 3 days  in turns: demo, alice  TODAY  Wash the dishes\n"
       "     2  on mon, thu   alice                  TODAY  Take out the rubbish\n"},
  };
  // The local date as the tool sees it: the date of a completion it would call today.
  const std::string today = query_sql(dir.db_path(), "SELECT date('now', 'localtime')");
  for (const step& s : steps) {
    SCOPED_TRACE(s.args[0] + " " + s.args[s.args.size() - 1]);
    const tool_run r = run_tool(dir, s.args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want = with_program(s.out);
    for (std::size_t at; (at = want.find("TODAY")) != std::string::npos;) {
      want.replace(at, 5, today);
    }
    EXPECT_EQ(r.out, want);
  }
  EXPECT_EQ(query_sql(dir.db_path(),
                      "SELECT tid, repeat, every, weekdays, assign, coalesce(assignee, '-') FROM "
                      "household_chores ORDER BY tid"),
            "1|days|3|0|turns|-\n2|weekdays|0|9|member|2");
  EXPECT_EQ(query_sql(dir.db_path(), "SELECT tid, place, uid FROM household_turns"),
            "1|1|1\n1|2|2");
}

TEST(DbTool, AnUndoPairGoesTogetherAndNumbersAreNeverReused) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"demo", db}).status, 0);
  dir.sql(
      "INSERT INTO history VALUES (1, 1, '2026-12-20T08:00:00.000Z', 10);"
      "INSERT INTO history VALUES (1, 2, '2026-12-20T09:00:00.000Z', 5);"
      "INSERT INTO history VALUES (1, 2, '2026-12-20T09:00:03.000Z', -5);");
  struct step {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<step> steps = {
      {{"remove-completion", db, "3"},
       1,
       "",
       "scorekeeper-db: completion 3 is the undo of completion 2 (the page records an undo as the "
       "same activity with the points negated); removing one alone would leave the other counting "
       "by itself. Remove both with: PROGRAM remove-completion database/data.db 3 --pair\n"},
      {{"remove-completion", db, "3", "--pair"},
       0,
       "Removed completion 2: demo, \"Take out the rubbish\", 5 points, at "
       "2026-12-20T09:00:00.000Z\n"
       "Removed completion 3: demo, \"Take out the rubbish\", -5 points, at "
       "2026-12-20T09:00:03.000Z\n",
       ""},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.args.size());
    const std::string before = read_file(dir.db_path());
    const tool_run r = run_tool(dir, s.args);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.out, with_program(s.out));
    EXPECT_EQ(r.err, with_program(s.err));
    if (s.status != 0) {
      EXPECT_EQ(read_file(dir.db_path()), before);
    }
  }
  // The service records the next completion; it must not take the removed number 3 (or 2).
  test_support::service svc(dir);
  const auto done = test_support::post(
      "/completeTask", R"({"uid":1,"tid":4,"time":"2026-12-21T08:00:00.000Z","pointsGained":3})");
  ASSERT_EQ(done.status, 200);
  EXPECT_EQ(query_sql(dir.db_path(), "SELECT rowid, taskid FROM history ORDER BY rowid"),
            "1|1\n4|4");
  const tool_run stale = run_tool(dir, {"remove-completion", db, "3"});
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.err, "scorekeeper-db: there is no completion numbered 3\n");
}

// Permission, a read-only folder and a lock each say what they are, with the path and what to
// do; commands that only read work where the user may not write.
TEST(DbTool, TellsPermissionReadOnlyFolderAndLockApart) {
  struct test_case {
    const char* name;
    unsigned file_mode;
    unsigned folder_mode;
    std::vector<std::string> args;
    int status;
    const char* err;  // part of standard error; "" none
  };
  const test_case cases[] = {
      {"an unreadable file",
       0000,
       0755,
       {"list-users", db},
       1,
       "cannot read \"database/data.db\": permission denied (it belongs to "},
      {"an unreadable file checked", 0000, 0755, {"check", db}, 1, "permission denied"},
      {"an unreadable file upgraded", 0000, 0755, {"upgrade", db}, 1, "permission denied"},
      {"listing in a folder one may not write", 0666, 0555, {"list-users", db}, 0, ""},
      {"listing completions there", 0666, 0555, {"list-completions", db}, 0, ""},
      {"checking there", 0666, 0555, {"check", db}, 0, ""},
      {"backing up from there", 0666, 0555, {"backup", db, "out/copy.db"}, 0, ""},
      {"writing there",
       0666,
       0555,
       {"add-activity", db, "Mop", "3"},
       1,
       "cannot change \"database/data.db\": its folder \"database\" is not writable for you ("},
      {"a read-only file",
       0444,
       0755,
       {"add-activity", db, "Mop", "3"},
       1,
       "cannot change \"database/data.db\": the file is read-only for you ("},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    workdir dir;
    ASSERT_EQ(run_tool(dir, {"demo", db}).status, 0);
    // The other user must reach the folder.
    fs::permissions(dir.root().parent_path(), fs::perms(0755));
    fs::permissions(dir.root(), fs::perms(0755));
    fs::create_directory(dir.root() / "out");
    fs::permissions(dir.root() / "out", fs::perms(0777));
    fs::permissions(dir.db_path(), fs::perms(c.file_mode));
    fs::permissions(dir.db_path().parent_path(), fs::perms(c.folder_mode));
    const std::string before = test_support::read_file(dir.db_path());
    const tool_run r = run_tool(dir, c.args, "", tool_user::other);
    fs::permissions(dir.db_path().parent_path(), fs::perms(0755));
    fs::permissions(dir.db_path(), fs::perms(0600));
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.err[0] == '\0') {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(read_file(dir.db_path()), before);
    EXPECT_FALSE(fs::exists(dir.db_path().string() + "-wal"));
    if (c.args[0] == "backup") {
      EXPECT_EQ(query_sql(dir.root() / "out" / "copy.db", "SELECT name FROM users"), "demo");
    }
  }
}

TEST(DbTool, ALockHeldTooLongSaysItWaitsAndThenWhatToDo) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"demo", db}).status, 0);
  auto holder = storage::open_connection(dir.db_path().string());
  ASSERT_TRUE(holder);
  ASSERT_TRUE(storage::exec_script(holder->get(), "BEGIN IMMEDIATE"));
  const tool_run r = run_tool(dir, {"add-activity", db, "Mop", "3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "scorekeeper-db: \"database/data.db\" is locked by another program; waiting up to 5 "
            "seconds\n"
            "scorekeeper-db: \"database/data.db\" is locked: another program (another "
            "scorekeeper-db, an sqlite3 shell with a transaction open) held it for 5 seconds; "
            "finish or close it and try again; nothing was changed\n");
  // Reading is never held up by a writer in WAL mode.
  EXPECT_EQ(run_tool(dir, {"list-activities", db}).status, 0);
  ASSERT_TRUE(storage::exec_script(holder->get(), "ROLLBACK"));
  EXPECT_EQ(query_sql(dir.db_path(), "SELECT count(*) FROM activities WHERE name = 'Mop'"), "0");
}

}  // namespace
