// The five JSON routes against the built service, over HTTP, with small fixture databases.
// Most tests start one service and run their table of cases against it, changing the database
// between cases from the test side: a pooled connection sees the new schema when it next runs a
// statement.

#include <sodium.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/http_client.h"
#include "test_support/service.h"
#include "test_support/workdir.h"

namespace {

namespace ts = test_support;
using namespace std::chrono_literals;

constexpr std::string_view json_type = "application/json; charset=utf-8";

// What a reply must be: the status, and for every status but 304 and 500 the JSON body byte for
// byte. 304 carries none of the body headers (that no body bytes follow shows in the next reply
// on the same connection); 500 comes from the recovery layer with an empty body.
void expect_reply(const ts::reply& r, int status, std::string_view body) {
  EXPECT_EQ(r.status, status);
  if (status == 304) {
    EXPECT_FALSE(r.has_header("Content-Type"));
    EXPECT_FALSE(r.has_header("Content-Length"));
    EXPECT_FALSE(r.has_header("Transfer-Encoding"));
    return;
  }
  if (status == 500) {
    EXPECT_EQ(r.body, "");
    // The fallback is a text that cannot equal "0", so a reply without the header fails as well.
    EXPECT_EQ(r.header("Content-Length").value_or("absent"), "0");
    return;
  }
  EXPECT_EQ(r.header("Content-Type").value_or(""), json_type);
  EXPECT_EQ(r.body, body);
}

// Counts what the service must have written for the requests of one test: a request-log entry
// per request with its status, no error line (decode errors are not printed), and one recovery
// report per 500.
class log_tally {
 public:
  // Call it once per request sent, with the status expected and not the one received. The same
  // status and path noted twice asks for two log entries.
  void note(int status, std::string_view path) { ++want_[{status, std::string(path)}]; }

  // Waits (bounded) for the entries and reports to match, since an entry is written after its
  // reply; then compares, so a missing or extra entry fails.
  void check(const ts::service& svc) const {
    // Both values are worked out anew from the whole output in each round. Adding to the last
    // round's counts would count the earlier lines twice.
    std::map<std::pair<int, std::string>, int> got;
    int reports = 0;
    // The loop tests the deadline at its end, so the output is read at least once. A match leaves
    // at once; a mismatch costs the full five seconds before the comparisons below report it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
      got = entries(svc.out());
      reports = count(svc.err(), "panic recovered");
      if (got == want_ && reports == want_500()) {
        break;
      }
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    // Compared again after the loop, because the loop also ends by running out of time. The maps
    // must be equal as a whole, so an entry for a request nobody noted fails like a missing one.
    EXPECT_EQ(got, want_) << svc.out();
    EXPECT_EQ(reports, want_500()) << svc.err();
    EXPECT_EQ(svc.out().find("Error #"), std::string::npos) << svc.out();
  }

 private:
  // Sums the noted requests with status 500 over all paths: two for /getTasks and one for /login
  // make 3, the number of recovery reports that check() waits for.
  int want_500() const {
    int n = 0;
    for (const auto& [key, times] : want_) {
      n += key.first == 500 ? times : 0;
    }
    return n;
  }

  static int count(std::string_view text, std::string_view what) {
    int n = 0;
    // The search goes on behind the end of each hit, so hits do not overlap.
    for (size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size())) {
      ++n;
    }
    return n;
  }

  // Entries of the request log by status and path. The log is not coloured when it goes to a
  // file, so an entry reads `... | 200 | ... | POST    "/addTask"`.
  static std::map<std::pair<int, std::string>, int> entries(const std::string& out) {
    std::map<std::pair<int, std::string>, int> got;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      // `bar` is the first " | ", with the status in the three characters from bar + 3. `open` is
      // the blank before the quoted path.
      const size_t bar = line.find(" | ");
      const size_t open = line.find(" \"");
      // Anything that is not a complete entry is skipped. That covers other output and a line
      // caught half written, which lacks its closing quote and is counted in a later round. The
      // size test makes sure that three status characters are there to cut out.
      if (!line.starts_with("[access] ") || bar == std::string::npos || open == std::string::npos ||
          !line.ends_with('"') || line.size() < bar + 6) {
        continue;
      }
      const int status = std::atoi(line.substr(bar + 3, 3).c_str());
      // Skips the blank and the opening quote, and leaves out the closing one. For ` "/addTask"`
      // at the end of a line, size - open is 11, so the length is 8, that of /addTask.
      got[{status, line.substr(open + 2, line.size() - open - 3)}] += 1;
    }
    return got;
  }

  std::map<std::pair<int, std::string>, int> want_;
};

// Removes every table and view, so the next case starts from an empty file.
void clear_schema(const ts::workdir& dir) {
  // The type is read along with the name because SQLite refuses DROP TABLE for a view and DROP
  // VIEW for a table. Names starting with sqlite_ are its own tables, which cannot be dropped. The
  // list is complete before the first drop, so the drops do not disturb the query.
  const std::string objects = ts::query_sql(
      dir.db_path(),
      "SELECT type, name FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE "
      "'sqlite_%'");
  std::istringstream lines(objects);
  std::string line;
  while (std::getline(lines, line)) {
    // A row reads "view|activities": the part before the first bar picks the keyword, the rest is
    // the name, quoted in the statement.
    const size_t bar = line.find('|');
    const std::string type = line.substr(0, bar) == "view" ? "VIEW" : "TABLE";
    dir.sql("DROP " + type + " IF EXISTS \"" + line.substr(bar + 1) + "\";");
  }
}

// A case of a list route: the schema and rows `setup` makes in an emptied database (none when
// empty), and the reply they must give.
struct list_case {
  // Shown with a failure through SCOPED_TRACE, which is how a failing row of the table is found.
  const char* name;
  std::string setup;
  int status;
  // Not looked at when the status is 500: expect_reply then asks for an empty body.
  std::string_view body;
};

// Runs the cases of the list route `path` one after another on one service, then checks its log
// and that standard error shows each of `errors`.
void expect_list_cases(std::string_view path, std::span<const list_case> cases,
                       std::initializer_list<std::string_view> errors) {
  ts::workdir dir;
  // Creates data.db without any table. clear_schema reads it through a read-only connection, which
  // would not create a missing file.
  dir.sql("SELECT 1;");
  ts::service svc(dir);
  log_tally tally;
  for (const list_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case undoes the one before it, so cases do not depend on their order. The helpers close
    // their connections before the request goes out, so the fixture holds no lock against the
    // service.
    clear_schema(dir);
    if (!c.setup.empty()) {
      dir.sql(c.setup);
    }
    expect_reply(ts::get(path), c.status, c.body);
    tally.note(c.status, path);
  }
  tally.check(svc);
  // Each text must turn up once somewhere in standard error. It is not tied to a case, so a text
  // that two cases could cause shows no more than that one of them did. The wait allows for output
  // that arrives after the reply.
  for (const std::string_view error : errors) {
    EXPECT_TRUE(svc.wait_for_err(error)) << svc.err();
  }
}

// An INTEGER PRIMARY KEY is SQLite's row id, so an insert without a tid is numbered by the
// database: 1 in an empty table. The expected rows of the insert tests rest on that.
constexpr std::string_view activities_table =
    "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER);";
// The task's column is `taskid`, while its JSON key is `tid`. There is no key or constraint, so
// equal rows may stand side by side.
constexpr std::string_view history_table =
    "CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER);";
// `uid` is no primary key here, so a fixture can store text in it, and `name` is not unique, so
// two users can share one. The Login cases need both.
constexpr std::string_view users_table =
    "CREATE TABLE users (name TEXT, password TEXT, uid INTEGER, role TEXT);";

// A list query whose second row fails while it is stepped to: abs() of the smallest integer
// raises "integer overflow" only when that row is computed.
constexpr std::string_view activities_failing_second_row =
    "CREATE TABLE src (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER);"
    "INSERT INTO src VALUES (1, 'Run', -10), (2, 'Read', -9223372036854775808);"
    "CREATE VIEW activities AS SELECT tid, name, abs(points) AS points FROM src;";
// The same for the history list: the first row gives abs(-10) = 10, the second has no positive
// counterpart in 64 bits, whose largest value is 9223372036854775807. The view carries the table's
// name and columns, so the route's query meets it unchanged.
constexpr std::string_view history_failing_second_row =
    "CREATE TABLE src (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER);"
    "INSERT INTO src VALUES (1, 2, 't', -10), (2, 1, 'u', -9223372036854775808);"
    "CREATE VIEW history AS SELECT uid, taskid, time, abs(pointsGained) AS pointsGained FROM src;";

// Compared byte for byte, so the four-blank indentation, the key order and the missing newline at
// the end all count.
constexpr std::string_view two_tasks = R"({
    "tasks": [
        {
            "tid": 1,
            "name": "Run",
            "points": 10
        },
        {
            "tid": 2,
            "name": "Read",
            "points": 5
        }
    ]
})";

// The 404 form of a list: a bare array of the rows read before the bad one, without the "tasks"
// key around it. If the first row is bad already, the body is null.
constexpr std::string_view first_task_alone = R"([
    {
        "tid": 1,
        "name": "Run",
        "points": 10
    }
])";

// Three outcomes are told apart. A list that is read through gives 200, a row whose values do not
// fit gives 404 with the rows before it, and a query that fails, at its start or at a later row,
// gives 500 with no body. An empty table is a success whose list is null, not [].
TEST(GetTasks, AnswersEveryTableShapeWithItsStatusAndBody) {
  // A std::string, so that the cases can append their INSERT statements with +.
  const std::string table(activities_table);
  // In the case of three rows the second is bad, and the good third one must not show up: reading
  // stops at the first misfit. An INTEGER column keeps 'five' and 2.5 as they are, since neither
  // converts without loss. Without a declared type '42' stays text and 10.0 a fraction, yet they
  // are read as 42 and 10. The extra column matters once there is a row to read, so the same table
  // without rows gives 200.
  const list_case cases[] = {
      {"empty table", table, 200, "{\n    \"tasks\": null\n}"},
      {"two rows", table + "INSERT INTO activities VALUES (1, 'Run', 10), (2, 'Read', 5);", 200,
       two_tasks},
      {"NULL name in the first row",
       table + "INSERT INTO activities VALUES (1, NULL, 10), (2, 'Read', 5);", 404, "null"},
      {"NULL name in a later row",
       table + "INSERT INTO activities VALUES (1, 'Run', 10), (2, NULL, 5), (3, 'Swim', 1);", 404,
       first_task_alone},
      {"text points in a later row",
       table + "INSERT INTO activities VALUES (1, 'Run', 10), (2, 'Read', 'five');", 404,
       first_task_alone},
      {"fraction points in the first row", table + "INSERT INTO activities VALUES (1, 'Run', 2.5);",
       404, "null"},
      {"untyped columns convert by value",
       "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name, points);"
       "INSERT INTO activities VALUES (1, 3, '42'), (2, 'Swim', 10.0);",
       200,
       R"({
    "tasks": [
        {
            "tid": 1,
            "name": "3",
            "points": 42
        },
        {
            "tid": 2,
            "name": "Swim",
            "points": 10
        }
    ]
})"},
      {"one column too many",
       "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER, extra);"
       "INSERT INTO activities VALUES (1, 'Run', 10, 'x');",
       404, "null"},
      {"one column too many, no rows",
       "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER, extra);", 200,
       "{\n    \"tasks\": null\n}"},
      {"missing table", "", 500, ""},
      // Stopping at the failed row would answer 200 with a shortened list as if it were whole.
      {"a later row fails while stepping", std::string(activities_failing_second_row), 500, ""},
  };

  // The second text comes from the failing view and shows that an error raised between two rows is
  // reported, not taken for the end of the list.
  expect_list_cases("/getTasks", cases, {"no such table: activities", "integer overflow"});
}

// One request to an insert route and its two effects, the echo and the table. Shared by the tests
// of /addTask and /completeTask.
struct insert_case {
  const char* name;
  std::string body;
  int status;
  // Wanted for a 400 as well, where it shows which fields had been filled when decoding failed.
  std::string_view reply;
  std::string stored;  // the table afterwards, as "col|col|col" lines
};

// The echo when no field was filled. It belongs to a 200 for the body null and to a 400 for a
// broken body, so the status and the stored rows are what tell these apart.
constexpr std::string_view zero_task = R"({
    "tid": 0,
    "name": "",
    "points": 0
})";

// The echo is built from the decoded request and not from the stored row: the tid in it is 0 or
// whatever was sent, while the table holds the number SQLite gave. A tid of 99 comes back as 99
// and is stored as 1.
TEST(AddTask, StoresTheDecodedTaskAndEchoesIt) {
  // Two kinds of 400 differ in their echo. A body that is no valid JSON, such as one cut short,
  // fills nothing, not even the name that stood before the error. A value of the wrong type leaves
  // its own field at zero and the others are still filled, even those behind it: in
  // {"points":2.0,"name":"Run"} the name is kept. The value 9223372036854775808 is one more than a
  // signed 64-bit integer holds.
  const insert_case cases[] = {
      {"name and points", R"({"name":"Run","points":10})", 200, R"({
    "tid": 0,
    "name": "Run",
    "points": 10
})",
       "1|Run|10\n"},
      {"a tid that the insert ignores", R"({"tid":99,"name":"Swim","points":5})", 200, R"({
    "tid": 99,
    "name": "Swim",
    "points": 5
})",
       "1|Swim|5\n"},
      {"name alone", R"({"name":"Walk"})", 200, R"({
    "tid": 0,
    "name": "Walk",
    "points": 0
})",
       "1|Walk|0\n"},
      {"the body null", "null", 200, zero_task, "1||0\n"},
      {"keys in other letter case", R"({"NAME":"Run","Points":5})", 200, R"({
    "tid": 0,
    "name": "Run",
    "points": 5
})",
       "1|Run|5\n"},
      {"negative points", R"({"name":"Nap","points":-3})", 200, R"({
    "tid": 0,
    "name": "Nap",
    "points": -3
})",
       "1|Nap|-3\n"},
      {"quotes and SQL stored literally",
       R"({"name":"x'); DROP TABLE activities; --\"","points":1})", 200, R"({
    "tid": 0,
    "name": "x'); DROP TABLE activities; --\"",
    "points": 1
})",
       "1|x'); DROP TABLE activities; --\"|1\n"},
      {"markup escaped in the echo", R"({"name":"<b> & \"x\"","points":2})", 200, R"({
    "tid": 0,
    "name": "\u003cb\u003e \u0026 \"x\"",
    "points": 2
})",
       "1|<b> & \"x\"|2\n"},
      {"not JSON", "name=Run&points=10", 400, zero_task, ""},
      {"empty body", "", 400, zero_task, ""},
      {"white space only", " \r\n\t", 400, zero_task, ""},
      {"an array", R"([{"name":"Run"}])", 400, zero_task, ""},
      {"body cut short", R"({"name":"Run","points":1)", 400, zero_task, ""},
      {"points as a string", R"({"name":"Run","points":"5"})", 400, R"({
    "tid": 0,
    "name": "Run",
    "points": 0
})",
       ""},
      {"points with a fraction", R"({"points":2.0,"name":"Run"})", 400, R"({
    "tid": 0,
    "name": "Run",
    "points": 0
})",
       ""},
      {"points out of range", R"({"name":"Run","points":9223372036854775808})", 400, R"({
    "tid": 0,
    "name": "Run",
    "points": 0
})",
       ""},
      {"nesting deeper than the reader allows",
       R"({"name":"Run","points":)" + std::string(20000, '[') + std::string(20000, ']') + "}", 400,
       zero_task, ""},
  };

  ts::workdir dir;
  dir.sql(activities_table);
  ts::service svc(dir);
  log_tally tally;
  for (const insert_case& c : cases) {
    SCOPED_TRACE(c.name);
    // With the table empty SQLite numbers from 1 again, so the stored row starts with "1|" in each
    // case that stores one.
    dir.sql("DELETE FROM activities;");
    expect_reply(ts::post("/addTask", c.body), c.status, c.reply);
    tally.note(c.status, "/addTask");
    // Read past the service, straight from the file, so a refused body that stored a row anyway
    // would show, as would a value stored differently from its echo.
    EXPECT_EQ(ts::query_sql(dir.db_path(), "SELECT tid, name, points FROM activities"), c.stored);
  }
  tally.check(svc);
}

TEST(AddTask, StoresHostileTextAsIs) {
  // The table is not emptied between the two requests, so the short name is row 1 and the long one
  // row 2.
  ts::workdir dir;
  dir.sql(activities_table);
  ts::service svc(dir);

  // A stray byte becomes U+FFFD when decoded; the table holds what the echo shows.
  ts::reply r = ts::post("/addTask",
                         "{\"name\":\"a\xff"
                         "b\",\"points\":1}");
  // EF BF BD is U+FFFD in UTF-8. The literal is split before the b because b is a hex digit too
  // and would be read as part of the escape.
  expect_reply(r, 200,
               "{\n    \"tid\": 0,\n    \"name\": \"a\xef\xbf\xbd"
               "b\",\n    \"points\": 1\n}");
  // A megabyte of text goes in and comes back whole.
  const std::string big(1 << 20, 'x');
  r = ts::post("/addTask", R"({"name":")" + big + R"(","points":2})");
  // Checked apart from the body because expect_reply would print both bodies on a mismatch.
  EXPECT_EQ(r.status, 200);
  // Compared without printing: a failure message of a megabyte helps nobody.
  EXPECT_TRUE(r.body == "{\n    \"tid\": 0,\n    \"name\": \"" + big + "\",\n    \"points\": 2\n}");
  // hex() shows the stored bytes themselves: 61 is a, EFBFBD the replacement character, 62 b.
  EXPECT_EQ(
      ts::query_sql(dir.db_path(), "SELECT tid, hex(name), points FROM activities WHERE tid = 1"),
      "1|61EFBFBD62|1\n");
  // length() counts characters, here 1 << 20 = 1048576, so nothing was cut off on the way in.
  EXPECT_EQ(ts::query_sql(dir.db_path(), "SELECT length(name) FROM activities WHERE tid = 2"),
            "1048576\n");
  // The way out is tried too: the list must carry the long name unbroken.
  r = ts::get("/getTasks");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(big), std::string::npos);
}

// Both writes answer 304 when their insert fails, whatever made it fail, and the list read
// afterwards does not show the row.
TEST(WriteRoutes, AnswerNotModifiedWhenTheInsertFails) {
  // Each case pairs a write with the list route that reads the same table.
  struct test_case {
    const char* name;
    std::string_view write;  // the route posted to
    std::string setup;
    std::string body;
    std::string_view list;  // the route read afterwards: the row is not there
    // 500 where the table is missing, since the list then fails as well. In the other cases the
    // table exists and the list succeeds, which shows that the refused insert did not harm the
    // service's next statement.
    int list_status;
    std::string_view list_body;
  };
  // The last case sends no time. It is decoded to an empty text and not to NULL, so NOT NULL would
  // let it pass and the CHECK is what refuses it. In the case of the unique name the earlier row
  // must still have its 10 points and not the 7 that were sent. The tables with a missing or
  // renamed column have no rows, so their lists are null with status 200.
  const test_case cases[] = {
      {"missing table", "/addTask", "", R"({"name":"Run","points":10})", "/getTasks", 500, ""},
      {"a quoted column is missing", "/addTask",
       "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name);", R"({"name":"Run","points":10})",
       "/getTasks", 200, "{\n    \"tasks\": null\n}"},
      {"a constraint refuses the row", "/addTask",
       "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT, points INTEGER "
       "CHECK (points >= 0));",
       R"({"name":"Run","points":-1})", "/getTasks", 200, "{\n    \"tasks\": null\n}"},
      {"a unique name taken", "/addTask",
       "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT UNIQUE, points INTEGER);"
       "INSERT INTO activities VALUES (1, 'Run', 10);",
       R"({"name":"Run","points":7})", "/getTasks", 200, R"({
    "tasks": [
        {
            "tid": 1,
            "name": "Run",
            "points": 10
        }
    ]
})"},
      {"missing table", "/completeTask", "", R"({"uid":1,"tid":2,"time":"t","pointsGained":3})",
       "/getHistory", 500, ""},
      {"a quoted column is missing", "/completeTask",
       "CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, points INTEGER);",
       R"({"uid":1,"tid":2,"time":"t","pointsGained":3})", "/getHistory", 200,
       "{\n    \"history\": null\n}"},
      {"a constraint refuses the row", "/completeTask",
       "CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT NOT NULL CHECK (time <> ''), "
       "pointsGained INTEGER);",
       R"({"uid":1,"tid":2,"pointsGained":3})", "/getHistory", 200, "{\n    \"history\": null\n}"},
  };

  ts::workdir dir;
  // Makes the empty file that the first clear_schema reads.
  dir.sql("SELECT 1;");
  ts::service svc(dir);
  log_tally tally;
  for (const test_case& c : cases) {
    // The route is part of the trace because the same case names occur for both routes.
    SCOPED_TRACE(std::string(c.write) + ", " + c.name);
    clear_schema(dir);
    if (!c.setup.empty()) {
      dir.sql(c.setup);
    }
    // Two requests on one connection: the second parses only if the 304 sent no body bytes.
    ts::connection conn;
    // Without a connection there is no reply to read, so the test ends here instead of failing at
    // each later step.
    ASSERT_TRUE(conn.connected());
    // Written by hand to keep both requests on one connection, which HTTP/1.1 leaves open unless
    // told otherwise. Content-Length must match the body exactly: if it were too large, the
    // service would take the start of the GET for the rest of the body.
    conn.send("POST " + std::string(c.write) + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
              std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
    expect_reply(conn.read_reply(), 304, "");
    conn.send("GET " + std::string(c.list) + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // Body bytes sent after the 304 would stand before this status line and spoil the parse.
    expect_reply(conn.read_reply(), c.list_status, c.list_body);
    // Two requests per case, so two entries in the log.
    tally.note(304, c.write);
    tally.note(c.list_status, c.list);
  }
  tally.check(svc);
}

// The second time is no date at all. A TEXT column passes both through as they are, and the column
// `taskid` appears under the key tid.
constexpr std::string_view two_completions = R"({
    "history": [
        {
            "uid": 1,
            "tid": 2,
            "time": "2024-03-01 18:30",
            "pointsGained": 10
        },
        {
            "uid": 2,
            "tid": 1,
            "time": "next week",
            "pointsGained": 5
        }
    ]
})";

// Adds to the shapes tried for the task list what is special here: the declared type of the time
// column decides how its text is shown.
TEST(GetHistory, AnswersEveryTableShapeWithItsStatusAndBody) {
  const std::string table(history_table);
  // Shared by three cases, two with a TEXT column and one with a DATETIME column, so a difference
  // in their times comes from the declared type alone.
  const std::string rows =
      "INSERT INTO history VALUES (1, 2, '2024-03-01 18:30', 10), (2, 1, 'next week', 5);";
  // Declared DATETIME, '2024-03-01 18:30' is given as 2024-03-01T18:30:00Z, and 'next week', which
  // is no time, becomes the zero time 0001-01-01T00:00:00Z without failing the request. A NULL
  // time does fail it: with the third row bad, the 404 carries rows one and two and leaves out the
  // good fourth. 'abc' stays text in an INTEGER column because it does not convert, so it cannot
  // be read as a uid.
  const list_case cases[] = {
      {"empty table", table, 200, "{\n    \"history\": null\n}"},
      {"time as text comes back unchanged", table + rows, 200, two_completions},
      {"time declared datetime is rewritten",
       "CREATE TABLE history (uid INTEGER, taskid INTEGER, time DATETIME, pointsGained INTEGER);" +
           rows,
       200, R"({
    "history": [
        {
            "uid": 1,
            "tid": 2,
            "time": "2024-03-01T18:30:00Z",
            "pointsGained": 10
        },
        {
            "uid": 2,
            "tid": 1,
            "time": "0001-01-01T00:00:00Z",
            "pointsGained": 5
        }
    ]
})"},
      {"NULL time in the third row",
       table + rows + "INSERT INTO history VALUES (3, 3, NULL, 1), (4, 4, 'later', 1);", 404,
       R"([
    {
        "uid": 1,
        "tid": 2,
        "time": "2024-03-01 18:30",
        "pointsGained": 10
    },
    {
        "uid": 2,
        "tid": 1,
        "time": "next week",
        "pointsGained": 5
    }
])"},
      {"text uid in the first row", table + "INSERT INTO history VALUES ('abc', 1, 't', 1);", 404,
       "null"},
      {"NULL points in the first row", table + "INSERT INTO history VALUES (1, 1, 't', NULL);", 404,
       "null"},
      {"one column too many",
       "CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER, "
       "extra);"
       "INSERT INTO history VALUES (1, 2, 't', 3, 4);",
       404, "null"},
      {"missing table", "", 500, ""},
      {"a later row fails while stepping", std::string(history_failing_second_row), 500, ""},
  };

  expect_list_cases("/getHistory", cases, {"no such table: history"});
}

// As with the tasks, this is the echo both of null, which succeeds, and of a body from which
// nothing could be decoded.
constexpr std::string_view zero_completion = R"({
    "uid": 0,
    "tid": 0,
    "time": "",
    "pointsGained": 0
})";

// The same pattern as for /addTask: empty the table, post, compare the echo, then compare the rows
// in the file. The history table has no id of its own, so the stored line consists of the sent
// values alone.
TEST(CompleteTask, StoresTheDecodedCompletionAndEchoesIt) {
  // Used by the first case and again by the repeated request at the end.
  const std::string full = R"({"uid":1,"tid":2,"time":"2024-03-01 18:30","pointsGained":10})";
  const std::string_view full_echo = R"({
    "uid": 1,
    "tid": 2,
    "time": "2024-03-01 18:30",
    "pointsGained": 10
})";
  // Missing keys are stored as zero values and not as NULL: without a time the row reads 7|8||9,
  // where a NULL would be printed as the word. The body true is valid JSON but no object, hence
  // 400. A time sent as a number leaves the time empty and keeps the uid 1 that stood before it. A
  // key without a field is passed over and does not fail the request.
  const insert_case cases[] = {
      {"all four keys", full, 200, full_echo, "1|2|2024-03-01 18:30|10\n"},
      {"no time", R"({"uid":7,"tid":8,"pointsGained":9})", 200, R"({
    "uid": 7,
    "tid": 8,
    "time": "",
    "pointsGained": 9
})",
       "7|8||9\n"},
      {"the body null", "null", 200, zero_completion, "0|0||0\n"},
      {"keys in other letter case",
       R"({"UID":1,"Tid":2,"TIME":"2024-03-01 18:30","pointsgained":10})", 200, full_echo,
       "1|2|2024-03-01 18:30|10\n"},
      {"a key that finds no field",
       R"({"uid":1,"user":"x","tid":2,"time":"2024-03-01 18:30","pointsGained":10})", 200,
       full_echo, "1|2|2024-03-01 18:30|10\n"},
      {"quotes and SQL stored literally",
       R"({"uid":1,"time":"'); DELETE FROM history; --","pointsGained":1})", 200, R"({
    "uid": 1,
    "tid": 0,
    "time": "'); DELETE FROM history; --",
    "pointsGained": 1
})",
       "1|0|'); DELETE FROM history; --|1\n"},
      {"not JSON", "uid=1", 400, zero_completion, ""},
      {"the body true", "true", 400, zero_completion, ""},
      {"uid as a string", R"({"uid":"5","tid":2,"time":"t"})", 400, R"({
    "uid": 0,
    "tid": 2,
    "time": "t",
    "pointsGained": 0
})",
       ""},
      {"time as a number", R"({"uid":1,"time":20240301})", 400, R"({
    "uid": 1,
    "tid": 0,
    "time": "",
    "pointsGained": 0
})",
       ""},
  };

  ts::workdir dir;
  dir.sql(history_table);
  ts::service svc(dir);
  log_tally tally;
  for (const insert_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed because the rows are compared as a whole: one left from the case before would be
    // printed along with the new one.
    dir.sql("DELETE FROM history;");
    expect_reply(ts::post("/completeTask", c.body), c.status, c.reply);
    tally.note(c.status, "/completeTask");
    // The stored `taskid` must be the tid that was sent.
    EXPECT_EQ(ts::query_sql(dir.db_path(), "SELECT uid, taskid, time, pointsGained FROM history"),
              c.stored);
  }

  // Nothing is looked up or refused: the same completion twice is two rows.
  dir.sql("DELETE FROM history;");
  for (int i = 0; i < 2; ++i) {
    expect_reply(ts::post("/completeTask", full), 200, full_echo);
    // Noted once per round, since the log must hold two separate entries for the two equal
    // requests.
    tally.note(200, "/completeTask");
  }
  // A count is enough here, as the first case has compared the stored values already.
  EXPECT_EQ(ts::query_sql(dir.db_path(), "SELECT count(*) FROM history"), "2\n");
  tally.check(svc);
}

// Follows one time value through three places, the echo, the file and the list, to show where it
// changes.
TEST(CompleteTask, EchoesTheTimeAsSentWhileTheListRewritesADatetimeColumn) {
  ts::workdir dir;
  dir.sql(
      "CREATE TABLE history (uid INTEGER, taskid INTEGER, time DATETIME, pointsGained INTEGER);");
  ts::service svc(dir);
  expect_reply(
      ts::post("/completeTask", R"({"uid":1,"tid":2,"time":"2024-03-01 18:30","pointsGained":3})"),
      200, R"({
    "uid": 1,
    "tid": 2,
    "time": "2024-03-01 18:30",
    "pointsGained": 3
})");
  // The file still holds the text as it was sent, so the rewriting seen in the list happens when
  // the row is read and not when it is written.
  EXPECT_EQ(ts::query_sql(dir.db_path(), "SELECT time FROM history"), "2024-03-01 18:30\n");
  expect_reply(ts::get("/getHistory"), 200, R"({
    "history": [
        {
            "uid": 1,
            "tid": 2,
            "time": "2024-03-01T18:30:00Z",
            "pointsGained": 3
        }
    ]
})");
}

// Cheapest settings: the test checks that the hash form is recognised, not its cost.
std::string argon2id_hash(std::string_view password) {
  // sodium_init gives 0 the first time, 1 if the library was set up before and -1 on failure, so
  // both 0 and 1 are fine.
  EXPECT_GE(sodium_init(), 0);
  char out[crypto_pwhash_STRBYTES];
  // Writes a terminated text that holds the salt and the settings next to the hash. The salt is
  // random, so two calls with one password give different texts; a test that needs the same text
  // twice must keep the result.
  EXPECT_EQ(crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                              crypto_pwhash_MEMLIMIT_MIN),
            0);
  return out;
}

// The body of a refused login: the name as it was submitted and nothing else. The name is pasted
// in without escaping, so pass one that JSON writes unchanged.
std::string name_only(std::string_view name) {
  return "{\n    \"name\": \"" + std::string(name) + "\"\n}";
}

// A 404 has the same form whether the user is unknown, the password is wrong or the row cannot be
// read, so the reply does not tell which it was.
TEST(Login, AnswersTheUserOrTheSubmittedNameAlone) {
  struct test_case {
    const char* name;
    std::string body;
    int status;
    std::string reply;
  };
  // The full reply holds uid, name and role. `alice` and `hashed` are kept apart from the table
  // because several cases, or a plain and a hashed password, are compared with the same form.
  const std::string alice =
      "{\n    \"uid\": 1,\n    \"name\": \"alice\",\n    \"role\": \"admin\"\n}";
  const std::string hashed =
      "{\n    \"uid\": 7,\n    \"name\": \"hashed\",\n    \"role\": \"user\"\n}";
  // Made once, because the same text is stored for the user and then submitted as a password in
  // one of the cases.
  const std::string hash = argon2id_hash("correct horse");
  // An empty stored password matches a request without one, since the missing key decodes to empty
  // text, but a NULL one matches nothing, not even "". Of two rows with one name the first
  // decides: the second one's password is refused. Sending the stored hash text fails, so a hash
  // is not also compared as plain text. The body null decodes to an empty name that finds no user,
  // hence 404 and not 400. With a number as password the name is still decoded and echoed.
  const test_case cases[] = {
      {"name and password match", R"({"name":"alice","password":"secret"})", 200, alice},
      {"keys in other letter case", R"({"NAME":"alice","Password":"secret"})", 200, alice},
      {"wrong password", R"({"name":"alice","password":"wrong"})", 404, name_only("alice")},
      {"password in other letter case", R"({"name":"alice","password":"Secret"})", 404,
       name_only("alice")},
      {"password with a trailing blank", R"({"name":"alice","password":"secret "})", 404,
       name_only("alice")},
      {"no password for a user who has one", R"({"name":"alice"})", 404, name_only("alice")},
      {"name in other letter case", R"({"name":"Alice","password":"secret"})", 404,
       name_only("Alice")},
      {"no such user", R"({"name":"nobody","password":"secret"})", 404, name_only("nobody")},
      {"empty stored password, none submitted", R"({"name":"bob"})", 200,
       "{\n    \"uid\": 2,\n    \"name\": \"bob\",\n    \"role\": \"user\"\n}"},
      {"empty stored password, one submitted", R"({"name":"bob","password":"x"})", 404,
       name_only("bob")},
      {"NULL stored password", R"({"name":"carol","password":""})", 404, name_only("carol")},
      {"NULL role", R"({"name":"dave","password":"pw"})", 404, name_only("dave")},
      {"uid that is not a number", R"({"name":"eve","password":"pw"})", 404, name_only("eve")},
      {"first of two rows with one name", R"({"name":"twin","password":"first"})", 200,
       "{\n    \"uid\": 5,\n    \"name\": \"twin\",\n    \"role\": \"a\"\n}"},
      {"later of two rows with one name", R"({"name":"twin","password":"second"})", 404,
       name_only("twin")},
      {"hashed password, right", R"({"name":"hashed","password":"correct horse"})", 200, hashed},
      {"hashed password, wrong", R"({"name":"hashed","password":"correct horsE"})", 404,
       name_only("hashed")},
      {"hashed password, the hash text itself", R"({"name":"hashed","password":")" + hash + R"("})",
       404, name_only("hashed")},
      {"SQL in the name", R"({"name":"alice' OR '1'='1","password":"secret"})", 404,
       name_only("alice' OR '1'='1")},
      {"SQL in the password", R"({"name":"alice","password":"' OR '1'='1"})", 404,
       name_only("alice")},
      {"name that holds quotes", R"({"name":"o'brien \"x\"","password":"q"})", 200,
       "{\n    \"uid\": 8,\n    \"name\": \"o'brien \\\"x\\\"\",\n    \"role\": \"user\"\n}"},
      {"the body null", "null", 404, name_only("")},
      {"not JSON", "name=alice&password=secret", 400, name_only("")},
      {"empty body", "", 400, name_only("")},
      {"password as a number", R"({"name":"alice","password":5})", 400, name_only("alice")},
      {"name as a number", R"({"name":5,"password":"secret"})", 400, name_only("")},
  };

  ts::workdir dir;
  // Nine rows, which the count at the end relies on. The hash can stand between single quotes
  // because its text has none; in o''brien the doubled quote stands for one. 'x1' does not
  // convert, so it stays text in the INTEGER column.
  dir.sql(std::string(users_table) +
          "INSERT INTO users VALUES ('alice', 'secret', 1, 'admin'), ('bob', '', 2, 'user'),"
          " ('carol', NULL, 3, 'user'), ('dave', 'pw', 4, NULL), ('eve', 'pw', 'x1', 'user'),"
          " ('twin', 'first', 5, 'a'), ('twin', 'second', 6, 'b'),"
          " ('hashed', '" +
          hash + "', 7, 'user'), ('o''brien \"x\"', 'q', 8, 'user');");
  ts::service svc(dir);
  log_tally tally;
  // Unlike the insert tests, nothing is reset between the cases: a login does not change the
  // table.
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const ts::reply r = ts::post("/login", c.body);
    expect_reply(r, c.status, c.reply);
    // Looks for the key, so it would also catch a password field that is sent empty.
    EXPECT_EQ(r.body.find("password"), std::string::npos) << r.body;
    tally.note(c.status, "/login");
  }
  tally.check(svc);
  // Only the connection's own reads happened: the table is as the fixture left it.
  EXPECT_EQ(ts::query_sql(dir.db_path(), "SELECT count(*) FROM users"), "9\n");
}

// The line between the two statuses is whether the query can be prepared. A missing table or a
// missing `name` column stops it there and gives 500. With a column too many or too few the query
// runs, but its row does not fit, which is answered like a wrong login.
TEST(Login, AnswersNotFoundOrFailureForTablesOfAnotherShape) {
  struct test_case {
    const char* name;
    std::string setup;
    int status;
    std::string reply;
  };
  // The two cases with a 404 need their row of alice, since a misfit shows when a row is read. The
  // two with a 500 need no rows.
  const test_case cases[] = {
      {"one column too many",
       "CREATE TABLE users (name TEXT, password TEXT, uid INTEGER, role TEXT, extra);"
       "INSERT INTO users VALUES ('alice', 'secret', 1, 'admin', 'x');",
       404, name_only("alice")},
      {"one column too few",
       "CREATE TABLE users (name TEXT, password TEXT, uid INTEGER);"
       "INSERT INTO users VALUES ('alice', 'secret', 1);",
       404, name_only("alice")},
      {"no column name", "CREATE TABLE users (login TEXT, password TEXT, uid INTEGER, role TEXT);",
       500, ""},
      {"missing table", "", 500, ""},
  };

  // One service per case: a connection that has read the schema once finds a changed table only
  // when it runs a statement, which would turn a failed prepare into a failed run (404).
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::workdir dir;
    // Leaves the file in place for the missing-table case, so the failure is about the table and
    // not about the file.
    dir.sql("SELECT 1;");
    if (!c.setup.empty()) {
      dir.sql(c.setup);
    }
    // Started after the setup, so its first look at the schema already finds the case's table.
    ts::service svc(dir);
    log_tally tally;
    expect_reply(ts::post("/login", R"({"name":"alice","password":"secret"})"), c.status, c.reply);
    tally.note(c.status, "/login");
    tally.check(svc);
    // Two cases get here. The one with an empty setup misses the whole table, the other the
    // column, and the expected text is chosen by that.
    if (c.status == 500) {
      EXPECT_TRUE(
          svc.wait_for_err(c.setup.empty() ? "no such table: users" : "no such column: name"))
          << svc.err();
      // The fixtures of these two cases hold no rows, so this word could have come from nowhere
      // but the request's body.
      EXPECT_EQ(svc.err().find("secret"), std::string::npos) << "the body reached the report";
    }
  }
}

// Without the folder every statement fails and nothing is created; once the folder and the file
// exist, the same process answers from them.
TEST(Routes, RecoverWhenTheDatabaseFolderAppearsLater) {
  // The service has to start and listen without the folder, as its constructor waits for the port.
  ts::workdir dir(ts::workdir_options{.database_folder = false});
  ts::service svc(dir);
  log_tally tally;
  const std::filesystem::path folder = dir.root() / "database";

  // With the folder missing, each route fails the way it does for a missing table: reads and the
  // login give 500, inserts give 304.
  expect_reply(ts::get("/getTasks"), 500, "");
  expect_reply(ts::get("/getHistory"), 500, "");
  expect_reply(ts::post("/login", R"({"name":"alice","password":"secret"})"), 500, "");
  expect_reply(ts::post("/addTask", R"({"name":"Run","points":10})"), 304, "");
  expect_reply(ts::post("/completeTask", R"({"uid":1})"), 304, "");
  // Noted after the requests, which is fine because the tally compares totals and not their order.
  for (const char* path : {"/getTasks", "/getHistory", "/login"}) {
    tally.note(500, path);
  }
  tally.note(304, "/addTask");
  tally.note(304, "/completeTask");
  // A body that does not decode is answered before the database is needed.
  expect_reply(ts::post("/login", "{"), 400, name_only(""));
  // The points are sent as text here, so the decoder refuses them. A 304 in place of this 400
  // would mean that the insert had been tried first.
  expect_reply(ts::post("/addTask", R"({"name":"Run","points":"10"})"), 400,
               "{\n    \"tid\": 0,\n    \"name\": \"Run\",\n    \"points\": 0\n}");
  expect_reply(ts::post("/completeTask", "[]"), 400, zero_completion);
  tally.note(400, "/login");
  tally.note(400, "/addTask");
  tally.note(400, "/completeTask");
  // Eight requests have been answered by now, and none may have made the folder.
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(svc.wait_for_err("unable to open database file: no such file or directory"))
      << svc.err();

  // The folder alone: the first statement leaves an empty file behind and finds no table.
  std::filesystem::create_directory(folder);
  // Still 500, but for another reason: the file can be opened now and has no such table.
  expect_reply(ts::get("/getTasks"), 500, "");
  tally.note(500, "/getTasks");
  EXPECT_TRUE(std::filesystem::exists(dir.db_path()));
  // SQLite creates the file on opening and writes its header with the first change, so after a
  // mere read it has no bytes.
  EXPECT_EQ(std::filesystem::file_size(dir.db_path()), 0u);

  // Fills the very file that the service created, through a connection of the test's own and while
  // the service keeps running.
  dir.sql(std::string(activities_table) + std::string(history_table) + std::string(users_table) +
          "INSERT INTO users VALUES ('alice', 'secret', 1, 'admin');");
  expect_reply(ts::post("/addTask", R"({"name":"Run","points":10})"), 200,
               "{\n    \"tid\": 0,\n    \"name\": \"Run\",\n    \"points\": 10\n}");
  // The list gives the tid 1 that the database chose, where the echo before it had 0.
  expect_reply(ts::get("/getTasks"), 200,
               "{\n    \"tasks\": [\n        {\n            \"tid\": 1,\n            \"name\": "
               "\"Run\",\n            \"points\": 10\n        }\n    ]\n}");
  expect_reply(ts::post("/login", R"({"name":"alice","password":"secret"})"), 200,
               "{\n    \"uid\": 1,\n    \"name\": \"alice\",\n    \"role\": \"admin\"\n}");
  tally.note(200, "/addTask");
  tally.note(200, "/getTasks");
  tally.note(200, "/login");
  tally.check(svc);
}

// Another connection holds an exclusive lock: every statement waits out the busy time-out and
// then fails, an insert with 304 and a list with 500. A lock released within the time-out lets
// the waiting insert through.
TEST(Routes, WaitForALockedDatabaseThenGiveUp) {
  // Not a concurrency test: the requests wait on threads of their own while the lock is held.
  ts::workdir dir;
  // Committed before the lock is taken, so the failures below come from the lock and not from a
  // missing table.
  dir.sql(std::string(activities_table));
  ts::service svc(dir);
  log_tally tally;

  // A connection that stays open across several statements. dir.sql() would not do, since it
  // closes its connection on return and the lock would go with it.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(dir.db_path().c_str(), &raw), SQLITE_OK);
  // Also closes the connection when an ASSERT leaves the test early, which gives up the lock.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> holder(raw, &sqlite3_close);

  // Exclusive, because the list is to be kept out as well; a weaker lock would hold back the
  // insert and let readers in.
  ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  // Both requests are sent at the same time, so their waits overlap and the test takes about one
  // time-out instead of two.
  auto insert = std::async(std::launch::async,
                           [] { return ts::post("/addTask", R"({"name":"Run","points":10})"); });
  auto list = std::async(std::launch::async, [] { return ts::get("/getTasks"); });
  expect_reply(insert.get(), 304, "");
  expect_reply(list.get(), 500, "");
  // A service that gave up at once would pass the status checks above. The lower limit shows that
  // the replies came after a real wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms);
  // Releases the lock. The transaction changed nothing, so the table is still empty for the second
  // half.
  ASSERT_EQ(sqlite3_exec(holder.get(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  tally.note(304, "/addTask");
  tally.note(500, "/getTasks");
  EXPECT_TRUE(svc.wait_for_err("database is locked")) << svc.err();

  ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto late = std::async(std::launch::async,
                         [] { return ts::post("/addTask", R"({"name":"Swim","points":5})"); });
  // Gives the request time to arrive and meet the lock, and is far below the 4.5 seconds that the
  // service was just seen to wait.
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(sqlite3_exec(holder.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  expect_reply(late.get(), 200,
               "{\n    \"tid\": 0,\n    \"name\": \"Swim\",\n    \"points\": 5\n}");
  tally.note(200, "/addTask");
  // One row, with number 1: the insert answered with 304 was given up for good and did not go
  // through once the lock was gone.
  EXPECT_EQ(ts::query_sql(dir.db_path(), "SELECT tid, name, points FROM activities"), "1|Swim|5\n");
  tally.check(svc);
}

// Requests on several connections at once share only the pool: every insert is stored once and
// every list reads whole rows.
TEST(RoutesConcurrency, ServeConcurrentRequestsOnOneDatabase) {
  // Both tables are made before the clients start, so all the contention is between their
  // requests.
  ts::workdir dir;
  dir.sql(std::string(activities_table) + std::string(history_table));
  ts::service svc(dir);
  constexpr int clients = 4;
  constexpr int rounds = 10;
  // Each client gives its faults back as text, and the main thread does the checking. A failure
  // thus names the rounds concerned and is reported in one place.
  std::vector<std::future<std::string>> runs;
  for (int client = 0; client < clients; ++client) {
    // `client` is captured by value, as the loop goes on changing it while the threads run.
    // `rounds` is a constant and needs no capture.
    runs.push_back(std::async(std::launch::async, [client] {
      std::string faults;
      for (int round = 0; round < rounds; ++round) {
        // Unique over all clients, such as c2r7 for the third client's eighth round. The checks
        // that count distinct values depend on it.
        const std::string name = "c" + std::to_string(client) + "r" + std::to_string(round);
        const ts::reply added = ts::post("/addTask", R"({"name":")" + name + R"(","points":1})");
        // The completion carries the same unique text as its time, which makes the rows of both
        // tables countable in the same way.
        const ts::reply done = ts::post(
            "/completeTask", R"({"uid":)" + std::to_string(client) + R"(,"time":")" + name + "\"}");
        const ts::reply list = ts::get("/getTasks");
        // The list was asked for after the insert had been answered, so the client's own row must
        // be in it, whichever pooled connection served the request. The quotes around the name
        // make the search match whole names.
        if (added.status != 200 || done.status != 200 || list.status != 200 ||
            list.body.find("\"" + name + "\"") == std::string::npos) {
          faults += name + ": " + std::to_string(added.status) + " " + std::to_string(done.status) +
                    " " + std::to_string(list.status) + "\n";
        }
      }
      return faults;
    }));
  }
  for (auto& run : runs) {
    // get() waits for the client to finish, so the counts below are taken when all inserts have
    // been answered.
    EXPECT_EQ(run.get(), "");
  }
  // 4 clients with 10 rounds each make 40.
  const std::string all = std::to_string(clients * rounds);
  // The two counts catch different errors. A lost insert lowers both, and one stored twice raises
  // the first alone, so "40|40" means that each was stored exactly once.
  EXPECT_EQ(ts::query_sql(dir.db_path(), "SELECT count(*), count(DISTINCT name) FROM activities"),
            all + "|" + all + "\n");
  EXPECT_EQ(ts::query_sql(dir.db_path(), "SELECT count(*), count(DISTINCT time) FROM history"),
            all + "|" + all + "\n");
  const ts::reply history = ts::get("/getHistory");
  EXPECT_EQ(history.status, 200);
  size_t entries = 0;
  // Each completion in the reply has one "uid" key and the stored times do not contain that text,
  // so the hits are the number of rows listed.
  for (size_t at = history.body.find("\"uid\""); at != std::string::npos;
       at = history.body.find("\"uid\"", at + 1)) {
    ++entries;
  }
  // The list must give as many rows as the file was found to hold.
  EXPECT_EQ(entries, static_cast<size_t>(clients * rounds));
}

}  // namespace
