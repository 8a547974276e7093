// The database tool run as a user runs it: its exit status, what it prints, and what the file
// holds afterwards. Every refusal must leave the file byte for byte as it was.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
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
      {{"backup", db}, "backup takes 2 operands (PATH DEST), not 1", "usage:"},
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
