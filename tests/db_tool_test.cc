// The database tool run as a user runs it: its exit status, what it prints, and what the file
// holds afterwards. Every refusal must leave the file byte for byte as it was.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/http_client.h"
#include "test_support/service.h"
#include "test_support/workdir.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::workdir;

fs::path tool_binary() {
  if (const char* env = std::getenv("SCOREKEEPER_DB_BINARY"); env != nullptr && *env != '\0') {
    return env;
  }
  return fs::path(SCOREKEEPER_BINARY).parent_path() / "scorekeeper-db";
}

struct tool_run {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the tool in `dir` with `input` as its standard input (a file, so never a terminal).
tool_run run_tool(const workdir& dir, const std::vector<std::string>& args,
                  const std::string& input = "") {
  dir.write("tool-stdin", input);
  const fs::path in = dir.root() / "tool-stdin";
  const fs::path out = dir.root() / "tool-stdout";
  const fs::path err = dir.root() / "tool-stderr";
  const std::string binary = tool_binary().string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::open(in.c_str(), O_RDONLY), STDIN_FILENO);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    if (::chdir(dir.root().c_str()) != 0) {
      ::_exit(127);
    }
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

constexpr const char* db = "database/data.db";

// The rows of a query, "|" between columns and "\n" between rows, with no final line feed.
std::string query_sql(const fs::path& file, std::string_view query) {
  std::string rows = test_support::query_sql(file, query);
  if (!rows.empty() && rows.back() == '\n') {
    rows.pop_back();
  }
  return rows;
}

// The password that the demo command printed.
std::string printed_password(const std::string& out) {
  const std::string label = "password: ";
  const auto at = out.find(label);
  if (at == std::string::npos) {
    return "";
  }
  const auto start = at + label.size();
  return out.substr(start, out.find('\n', start) - start);
}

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
  EXPECT_EQ(query_sql(dir.db_path(), "PRAGMA journal_mode"), "wal");
  EXPECT_NE(query_sql(dir.db_path(), "SELECT count(*) FROM activities"), "0");
  EXPECT_EQ(query_sql(dir.db_path(), "SELECT count(*) FROM history"), "0");
  EXPECT_EQ(query_sql(dir.db_path(), "SELECT name, role FROM users"), "demo|admin");

  const std::string password = printed_password(r.out);
  ASSERT_GE(password.size(), 16u) << r.out;
  const std::string stored = query_sql(dir.db_path(), "SELECT password FROM users");
  EXPECT_EQ(stored.rfind("$argon2id$v=19$", 0), 0u) << stored;
  EXPECT_EQ(read_file(dir.db_path()).find(password), std::string::npos);
}

TEST(DbTool, DemoPasswordsDifferFromRunToRun) {
  workdir a;
  workdir b;
  const std::string first = printed_password(run_tool(a, {"demo", db}).out);
  const std::string second = printed_password(run_tool(b, {"demo", db}).out);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
}

TEST(DbTool, UsersAreAddedListedAndRepassworded) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"init", db}).status, 0);
  const tool_run added = run_tool(dir, {"add-user", db, "alice", "member"}, "s3cret pass\n");
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find("uid 1"), std::string::npos) << added.out;
  ASSERT_EQ(run_tool(dir, {"add-user", db, "bob", "admin"}, "other password\n").status, 0);

  const std::string before = query_sql(dir.db_path(), "SELECT password FROM users WHERE uid=1");
  EXPECT_EQ(before.rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(before.find("s3cret"), std::string::npos);

  const tool_run listed = run_tool(dir, {"list-users", db});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("alice"), std::string::npos);
  EXPECT_NE(listed.out.find("admin"), std::string::npos);
  EXPECT_EQ(listed.out.find("argon2"), std::string::npos) << listed.out;

  ASSERT_EQ(run_tool(dir, {"set-password", db, "alice"}, "a new password\n").status, 0);
  const std::string after = query_sql(dir.db_path(), "SELECT password FROM users WHERE uid=1");
  EXPECT_EQ(after.rfind("$argon2id$", 0), 0u);
  EXPECT_NE(after, before);
  EXPECT_EQ(query_sql(dir.db_path(), "SELECT name, uid, role FROM users ORDER BY uid"),
            "alice|1|member\nbob|2|admin");
}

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
      {"roster into a missing folder",
       start::ours,
       {"publish-roster", db, "nowhere"},
       "",
       "\"nowhere\" is not a folder"},
      {"demo over ours", start::ours, {"demo", db}, "", "already"},
      {"init over ours", start::ours, {"init", db}, "", "already"},
      {"text file",
       start::foreign_text,
       {"add-user", db, "dave", "member"},
       "password\n",
       "not a scorekeeper database"},
      {"init over a text file", start::foreign_text, {"init", db}, "", "not a scorekeeper"},
      {"check a text file", start::foreign_text, {"check", db}, "", "not a scorekeeper"},
      {"another program's database",
       start::foreign_sqlite,
       {"add-activity", db, "Run", "5"},
       "",
       "not a scorekeeper database"},
      {"demo over another database", start::foreign_sqlite, {"demo", db}, "", "not a scorekeeper"},
      {"list another database", start::foreign_sqlite, {"list-users", db}, "", "not a scorekeeper"},
      {"back up another database",
       start::foreign_sqlite,
       {"backup", db, "copy.db"},
       "",
       "not a scorekeeper"},
      {"rename in another database",
       start::foreign_sqlite,
       {"rename-user", db, "a", "b"},
       "",
       "not a scorekeeper"},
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
        dir.sql("INSERT INTO history VALUES (1, 1, '2026-12-21T09:00:00.000Z', 5);");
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
      {{"frobnicate", db}, "unknown command \"frobnicate\"", "scorekeeper-db publish-roster"},
      {{"list-users", db, "extra"}, "list-users takes 1 operand (PATH), not 2", "usage:"},
      {{"list-completions", db, "alice", "bob"},
       "list-completions takes 1 or 2 operands (PATH [NAME]), not 3",
       "usage: scorekeeper-db list-completions PATH [NAME]"},
      {{"backup", db},
       "backup takes 2 to 5 operands (PATH DEST [--keep N] [--quiet]), not 1",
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

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return 0;
  }
  return st.st_mode & 07777;
}

TEST(DbTool, ActivitiesAreListedAndRenamedWithTheRightPlurals) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"init", db}).status, 0);
  const tool_run empty = run_tool(dir, {"list-activities", db});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "No activities.\n");
  const tool_run one = run_tool(dir, {"add-activity", db, "Feed the cat", "1"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "Added activity \"Feed the cat\" (tid 1, 1 point)\n");
  const tool_run many = run_tool(dir, {"add-activity", db, "Mow", "12"});
  EXPECT_EQ(many.out, "Added activity \"Mow\" (tid 2, 12 points)\n");

  const tool_run renamed = run_tool(dir, {"rename-activity", db, "2", "Mow the lawn"});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_EQ(renamed.out, "Renamed activity 2 to \"Mow the lawn\"\n");
  const tool_run listed = run_tool(dir, {"list-activities", db});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "   tid  points  name\n"
            "     1       1  Feed the cat\n"
            "     2      12  Mow the lawn\n");
}

TEST(DbTool, CompletionsAreListedNewestFirstAndRemovedByNumber) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"demo", db}).status, 0);
  ASSERT_EQ(run_tool(dir, {"add-user", db, "alice", "member"}, "password a\n").status, 0);
  dir.sql(
      "INSERT INTO history VALUES (1, 1, '2026-12-20T08:00:00.000Z', 10);"
      "INSERT INTO history VALUES (2, 4, '2026-12-21T08:00:00.000Z', 3);"
      "INSERT INTO history VALUES (1, 2, '2026-12-19T08:00:00.000Z', 5);"
      "INSERT INTO history VALUES (7, 99, '2026-12-18T08:00:00.000Z', 1);");
  const tool_run all = run_tool(dir, {"list-completions", db});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out,
            "number  time                      user   points  activity\n"
            "     2  2026-12-21T08:00:00.000Z  alice       3  Water the plants\n"
            "     1  2026-12-20T08:00:00.000Z  demo       10  Wash the dishes\n"
            "     3  2026-12-19T08:00:00.000Z  demo        5  Take out the rubbish\n"
            "     4  2026-12-18T08:00:00.000Z  uid 7       1  tid 99\n"
            "4 completions, newest first; remove one with: " +
                tool_binary().string() + " remove-completion database/data.db NUMBER\n");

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
  EXPECT_EQ(query_sql(dir.db_path(), "SELECT taskid FROM history ORDER BY rowid"), "4\n2\n99");
  const tool_run none = run_tool(dir, {"list-completions", db, "alice"});
  EXPECT_NE(none.out.find("1 completion,"), std::string::npos) << none.out;
}

TEST(DbTool, RenamedUserSignsInByTheNewName) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"init", db}).status, 0);
  ASSERT_EQ(run_tool(dir, {"add-user", db, "alice", "member"}, "correct horse\n").status, 0);
  const tool_run renamed = run_tool(dir, {"rename-user", db, "alice", "Alice B"});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  test_support::service svc(dir);
  const auto ok = test_support::post("/login", R"({"name":"Alice B","password":"correct horse"})");
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_NE(ok.body.find("\"uid\": 1"), std::string::npos);
  EXPECT_EQ(test_support::post("/login", R"({"name":"alice","password":"correct horse"})").status,
            404);
}

// The service opens the file with creation, so a start without a database leaves an empty file;
// a database made elsewhere may have no tables yet. Neither holds anything to lose.
TEST(DbTool, DemoReplacesAFileWithoutTablesButNotOneWithData) {
  struct test_case {
    const char* name;
    const char* sql;  // nullptr: a file of no bytes
    int want_status;
  };
  const test_case cases[] = {
      {"no bytes", nullptr, 0},
      {"no tables", "CREATE TABLE t (x); DROP TABLE t;", 0},
      {"a table without rows", "CREATE TABLE t (x);", 1},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    workdir dir;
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
      EXPECT_EQ(mode_of(dir.db_path()), 0600u);
    } else {
      EXPECT_EQ(read_file(dir.db_path()), before);
    }
  }
}

TEST(DbTool, ANewDatabaseAndItsFolderAreTheOwnersOnly) {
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
  EXPECT_EQ(ok.out, "database/data.db: ok (integrity and schema)\n");
  dir.sql("DROP TABLE history;");
  const tool_run bad = run_tool(dir, {"check", db});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "scorekeeper-db: database/data.db: 1 problem\n"
            "  schema: the table history is missing\n");
}

TEST(DbTool, PublishedRosterIsServedWithNumbersAndNamesOnly) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"demo", db}).status, 0);
  ASSERT_EQ(run_tool(dir, {"add-user", db, "Zo\xc3\xab \"Z\"", "member"}, "password z\n").status,
            0);
  const tool_run r = run_tool(dir, {"publish-roster", db, "scripts"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Wrote scripts/roster.json (2 users)\n");
  EXPECT_EQ(mode_of(dir.root() / "scripts" / "roster.json"), 0644u);
  test_support::service svc(dir);
  const auto served = test_support::get("/scripts/roster.json");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body,
            "[{\"UID\":1,\"Name\":\"demo\"},{\"UID\":2,\"Name\":\"Zo\xc3\xab \\\"Z\\\"\"}]");
  EXPECT_EQ(served.body.find("admin"), std::string::npos);
  EXPECT_EQ(served.body.find("argon2"), std::string::npos);
}

// A completion whose 200 came back before the backup started must be in the copy, and the copy
// must be sound, while the service keeps writing from several connections.
TEST(DbTool, BackupWhileTheServiceWritesHoldsEveryAcknowledgedCompletion) {
  // Not a concurrency test: the writers keep the service writing; the subject is the copy.
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"demo", db}).status, 0);
  test_support::service svc(dir);
  constexpr int writers = 4;
  std::atomic<bool> stop{false};
  std::mutex guard;  // guards `acknowledged`
  std::vector<std::string> acknowledged;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int n = 0; !stop.load(); ++n) {
        const std::string time = "w" + std::to_string(w) + "-" + std::to_string(n);
        const auto r = test_support::post(
            "/completeTask", R"({"uid":1,"tid":1,"time":")" + time + R"(","pointsGained":10})");
        if (r.status != 200) {
          ++failures;
          continue;
        }
        std::scoped_lock lock(guard);
        acknowledged.push_back(time);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<std::string> before_backup;
  {
    std::scoped_lock lock(guard);
    before_backup = acknowledged;
  }
  const tool_run r = run_tool(dir, {"backup", db, "backups/copy.db"});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // writes go on after the copy
  stop = true;
  for (std::thread& t : threads) {
    t.join();
  }
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(failures.load(), 0);
  ASSERT_GT(before_backup.size(), 10u);
  const fs::path copy = dir.root() / "backups" / "copy.db";
  EXPECT_EQ(mode_of(copy), 0600u);
  EXPECT_EQ(query_sql(copy, "PRAGMA integrity_check"), "ok");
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
  std::string seen;
  // Reads until `text` appears; false after five seconds without it.
  auto expect = [&](std::string_view text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buffer[512];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
          return seen.find(text) != std::string::npos;
        }
        seen.append(buffer, static_cast<std::size_t>(n));
      }
    }
    seen.erase(0, seen.find(text) + text.size());
    return true;
  };
  auto type = [&](std::string_view line) { (void)!::write(master, line.data(), line.size()); };
  EXPECT_TRUE(expect("Password for \"carol\": ")) << seen;
  type("short\n");
  EXPECT_TRUE(expect("too short (5 characters)")) << seen;
  EXPECT_TRUE(expect("Password for \"carol\": ")) << seen;
  type("first password\n");
  EXPECT_TRUE(expect("Again: ")) << seen;
  type("first passwort\n");
  EXPECT_TRUE(expect("The two passwords differ; try again.")) << seen;
  EXPECT_TRUE(expect("Password for \"carol\": ")) << seen;
  type("second password\n");
  EXPECT_TRUE(expect("Again: ")) << seen;
  type("second password\n");
  EXPECT_TRUE(expect("Added user \"carol\"")) << seen;
  EXPECT_EQ(seen.find("second password"), std::string::npos) << "echoed: " << seen;
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  test_support::service svc(dir);
  EXPECT_EQ(test_support::post("/login", R"({"name":"carol","password":"second password"})").status,
            200);
}

// The hash the tool stores must be one the service's login accepts, in the columns it reads.
TEST(DbTool, ServiceSignsInAUserTheToolAdded) {
  workdir dir;
  ASSERT_EQ(run_tool(dir, {"init", db}).status, 0);
  ASSERT_EQ(run_tool(dir, {"add-user", db, "alice", "member"}, "correct horse\n").status, 0);
  test_support::service svc(dir);
  const auto right = test_support::post("/login", R"({"name":"alice","password":"correct horse"})");
  EXPECT_EQ(right.status, 200) << right.body;
  EXPECT_EQ(right.body,
            "{\n    \"uid\": 1,\n    \"name\": \"alice\",\n    \"role\": \"member\"\n}");
  const auto wrong = test_support::post("/login", R"({"name":"alice","password":"correct horsE"})");
  EXPECT_EQ(wrong.status, 404);
}

}  // namespace
