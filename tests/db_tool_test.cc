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
  ASSERT_EQ(run_tool(dir, {"add-user", db, "bob", "admin"}, "other\n").status, 0);

  const std::string before = query_sql(dir.db_path(), "SELECT password FROM users WHERE uid=1");
  EXPECT_EQ(before.rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(before.find("s3cret"), std::string::npos);

  const tool_run listed = run_tool(dir, {"list-users", db});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("alice"), std::string::npos);
  EXPECT_NE(listed.out.find("admin"), std::string::npos);
  EXPECT_EQ(listed.out.find("argon2"), std::string::npos) << listed.out;

  ASSERT_EQ(run_tool(dir, {"set-password", db, "alice"}, "new one\n").status, 0);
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
      {"taken name", start::ours, {"add-user", db, "alice", "member"}, "pw\n", "exists already"},
      {"empty password", start::ours, {"add-user", db, "carol", "member"}, "\n", "empty"},
      {"no password at all", start::ours, {"add-user", db, "carol", "member"}, "", "password"},
      {"empty user name", start::ours, {"add-user", db, "", "member"}, "pw\n", "name is empty"},
      {"empty role", start::ours, {"add-user", db, "carol", ""}, "pw\n", "role is empty"},
      {"unknown user", start::ours, {"set-password", db, "nobody"}, "pw\n", "no user"},
      {"empty new password", start::ours, {"set-password", db, "alice"}, "\n", "empty"},
      {"points with a fraction", start::ours, {"add-activity", db, "Run", "1.5"}, "", "whole"},
      {"points not a number", start::ours, {"add-activity", db, "Run", "ten"}, "", "whole"},
      {"points out of range",
       start::ours,
       {"add-activity", db, "Run", "9223372036854775808"},
       "",
       "whole"},
      {"empty activity name", start::ours, {"add-activity", db, "", "5"}, "", "name is empty"},
      {"demo over ours", start::ours, {"demo", db}, "", "already"},
      {"init over ours", start::ours, {"init", db}, "", "already"},
      {"text file",
       start::foreign_text,
       {"add-user", db, "dave", "member"},
       "pw\n",
       "not a scorekeeper database"},
      {"init over a text file", start::foreign_text, {"init", db}, "", "not a scorekeeper"},
      {"another program's database",
       start::foreign_sqlite,
       {"add-activity", db, "Run", "5"},
       "",
       "not a scorekeeper database"},
      {"demo over another database", start::foreign_sqlite, {"demo", db}, "", "not a scorekeeper"},
      {"list another database", start::foreign_sqlite, {"list-users", db}, "", "not a scorekeeper"},
      {"missing file", start::none, {"add-user", db, "erin", "member"}, "pw\n", "does not exist"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    workdir dir;
    switch (c.from) {
      case start::ours:
        ASSERT_EQ(run_tool(dir, {"init", db}).status, 0);
        ASSERT_EQ(run_tool(dir, {"add-user", db, "alice", "member"}, "pw\n").status, 0);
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
  }
}

TEST(DbTool, WrongUsageExitsWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"init"}, {"add-user", db, "alice"}, {"frobnicate", db}, {"list-users", db, "extra"}};
  for (const auto& args : cases) {
    workdir dir;
    const tool_run r = run_tool(dir, args);
    EXPECT_EQ(r.status, 2) << (args.empty() ? "(no arguments)" : args[0]);
    EXPECT_NE(r.err.find("usage"), std::string::npos);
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
