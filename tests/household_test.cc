// The household layer against the built service, over HTTP: its setting and route listing, each
// of its routes with its errors, a database without its tables, and the specified routes, whose
// replies stay the same whether the layer is on or off. The fixtures lay out the schema the
// database tool ships (db_tool/schema.sql and db_tool/household_schema.sql, read from the source
// tree) with a few rows.

#include <stdlib.h>

#include <chrono>
#include <cstdint>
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

// Compared as a whole string by expect_json and expect_error, so a change of case, spacing or
// charset in the header fails the tests.
constexpr std::string_view json_type = "application/json; charset=utf-8";

// The complete body of the 404 that the household routes give without their tables, compared byte
// for byte: the four-space indent counts, and no newline follows the closing brace. The adjacent
// literals join into one line inside the "error" message.
const std::string no_tables_body =
    "{\n"
    "    \"error\": \"This database has no household tables yet; add them with: scorekeeper-db "
    "upgrade database/data.db\",\n"
    "    \"command\": \"scorekeeper-db upgrade\"\n"
    "}";

// Reads a file of the source tree, so the fixtures follow the shipped schema without a copy of it
// here.
std::string source_file(std::string_view relative) {
  const std::string text =
      ts::read_file(std::filesystem::path(SCOREKEEPER_SOURCE_DIR) / std::string(relative));
  // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros need a function that returns
  // void. An unreadable file is reported here, and the test then goes on with an empty script.
  EXPECT_FALSE(text.empty()) << "cannot read " << relative;
  return text;
}

// Users (one with a real-looking hash, one with a plain password), three activities and three
// completions; with the household tables unless `household_tables` is false.
void lay_out(const ts::workdir& dir, bool household_tables = true) {
  // The main schema goes first: the household schema makes triggers on `history`, so that table
  // must already exist.
  dir.sql(source_file("db_tool/schema.sql"));
  if (household_tables) {
    dir.sql(source_file("db_tool/household_schema.sql"));
  }
  // The numbers matter to the tests below. User 3 is left out on purpose of the sequence 1, 2, 4,
  // so that it can serve as an unknown user. The completions get rowids 1, 2 and 3 in this order,
  // which are the positions the completions tests expect. Their times differ in form and one has
  // negative points, so a reply that tidied either would show.
  dir.sql(
      "INSERT INTO users (name, password, uid, role) VALUES "
      "('demo', '$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$SECRETHASH', 1, 'admin'),"
      "('Zo\xc3\xab', 'plain-secret', 2, 'member'),"
      "('sam', 'other-secret', 4, 'member');"
      "INSERT INTO activities (tid, name, points) VALUES (1, 'Dishes', 10), (2, 'Bins', 5),"
      "(3, 'Laundry', 8);"
      "INSERT INTO history (uid, taskid, time, pointsGained) VALUES "
      "(1, 1, '2027-01-02T10:00:00Z', 10),"
      "(2, 3, '2027-01-02 18:30', 8),"
      "(1, 1, '2027-01-02T10:00:05Z', -10);");
}

// Options for a service started with SCOREKEEPER_HOUSEHOLD set to `setting`. An empty `setting`
// still sets the variable, which is not the same as leaving it unset; the route listing test
// covers that case by itself.
ts::service_options household(std::string_view setting, std::string mode = "release") {
  ts::service_options o;
  o.mode = std::move(mode);
  o.env = {{"SCOREKEEPER_HOUSEHOLD", std::string(setting)}};
  return o;
}

// Checks the status, the content type and the exact body. The checks are EXPECTs, so one run
// reports each part that differs, and the status check prints the raw reply. A reply without the
// header compares as "" and fails instead of reading an empty optional.
void expect_json(const ts::reply& r, int status, std::string_view body) {
  EXPECT_EQ(r.status, status) << r.raw;
  EXPECT_EQ(r.header("Content-Type").value_or(""), json_type);
  EXPECT_EQ(r.body, body);
}

// An error reply: the status, JSON, and one member "error" whose message holds `part`.
void expect_error(const ts::reply& r, int status, std::string_view part) {
  EXPECT_EQ(r.status, status) << r.raw;
  EXPECT_EQ(r.header("Content-Type").value_or(""), json_type);
  // The fixed start and end pin the layout without spelling out the whole message.
  EXPECT_TRUE(r.body.starts_with("{\n    \"error\": \"")) << r.body;
  EXPECT_TRUE(r.body.ends_with("\"\n}")) << r.body;
  // The search runs over the JSON text, not the decoded message, so a quote inside the message
  // must be given in its escaped form. That is why the tables below write \\\"every\\\" for a
  // message that names "every".
  EXPECT_NE(r.body.find(part), std::string::npos) << r.body;
}

// The household tables as rows, to show that a refused request changed nothing.
std::string household_rows(const ts::workdir& dir) {
  // The ORDER BY clauses make two snapshots comparable as plain strings, and the "#" keeps the
  // three tables apart, so a row of one cannot pass for a row of the next.
  return ts::query_sql(dir.db_path(), "SELECT * FROM household_chores ORDER BY tid") + "#" +
         ts::query_sql(dir.db_path(), "SELECT * FROM household_turns ORDER BY tid, place") + "#" +
         ts::query_sql(dir.db_path(), "SELECT * FROM household_sync");
}

// The rows of `query` on the fixture's database, "|" between columns and "\n" between rows.
std::string rows_of(const ts::workdir& dir, std::string_view query) {
  // query_sql ends each row with a newline. Dropping the last one lets a single value be compared
  // directly, as "0" rather than "0\n", while the newlines between rows stay.
  std::string rows = ts::query_sql(dir.db_path(), query);
  if (rows.ends_with('\n')) {
    rows.pop_back();
  }
  return rows;
}

// A reply's bytes without its Date line, which differs from second to second.
std::string without_date(std::string raw) {
  const std::size_t date = raw.find("\r\nDate: ");
  if (date != std::string::npos) {
    // The match starts at the line break before "Date", so the search for the end of the line
    // starts two characters later; otherwise it would find that same break and erase nothing. The
    // break after the date is kept: "A: 1\r\nDate: x\r\nB: 2" becomes "A: 1\r\nB: 2".
    raw.erase(date, raw.find("\r\n", date + 2) - date);
  }
  return raw;
}

// The route lines of the debug listing, in order.
std::vector<std::string> route_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    // The last line may lack a newline; npos as the length then takes the rest of the text.
    const std::string line = out.substr(at, end == std::string::npos ? end : end - at);
    if (line.find(" --> ") != std::string::npos) {
      lines.push_back(line);
    }
    // Leaving here is needed: npos + 1 wraps round to 0, and the loop would start over at the
    // first line without end.
    if (end == std::string::npos) {
      break;
    }
    at = end + 1;
  }
  return lines;
}

// Waits for the line that announces the port, so that a test can read the route listing from the
// output afterwards instead of racing the service's start. False means the line did not come.
bool wait_for_listening(const ts::service& s) {
  return s.wait_for_out("Listening and serving HTTP on localhost:8080");
}

// Starts a debug service for each setting and compares the listed routes as an ordered list, so a
// household route placed among the specified ones fails as surely as one left out.
TEST(HouseholdService, ListsItsRoutesAfterTheSpecifiedOnesOnlyWhenOn) {
  const std::vector<std::string> specified = {
      "[debug] POST   /login                    --> login (3 handlers)",
      "[debug] POST   /completeTask             --> completeTask (3 handlers)",
      "[debug] POST   /addTask                  --> addTask (3 handlers)",
      "[debug] GET    /getTasks                 --> getTasks (3 handlers)",
      "[debug] GET    /getHistory               --> getHistory (3 handlers)",
      "[debug] GET    /                         --> page.serve_index_page (3 handlers)",
      "[debug] GET    /*filepath                --> static_files.static_mount (3 handlers)",
      "[debug] HEAD   /*filepath                --> static_files.static_mount (3 handlers)",
      "[debug] GET    /scripts/*filepath        --> static_files.static_mount (3 handlers)",
      "[debug] HEAD   /scripts/*filepath        --> static_files.static_mount (3 handlers)",
  };
  // The expected list with the layer on is the specified list with four lines appended, which also
  // states the order: nothing that was there before may move.
  std::vector<std::string> with_household = specified;
  for (const char* line : {
           "[debug] GET    /household/roster         --> household.get_roster (3 handlers)",
           "[debug] GET    /household/chores         --> household.get_chores (3 handlers)",
           "[debug] POST   /household/chores         --> household.set_chore (3 handlers)",
           "[debug] GET    /household/completions    --> household.get_completions (3 handlers)",
       }) {
    with_household.emplace_back(line);
  }
  struct test_case {
    const char* setting;  // nullptr: unset
    bool on;
  };
  // Unset, empty and "off" must all leave the layer off; "on" alone turns it on.
  const test_case cases[] = {{nullptr, false}, {"", false}, {"off", false}, {"on", true}};
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.setting == nullptr ? "<unset>" : c.setting);
    // Declared before the service, so it is destroyed after it: the folder object outlives the
    // process that uses the database in it.
    ts::workdir dir;
    lay_out(dir);
    ts::service_options o;
    o.mode = "debug";
    if (c.setting == nullptr) {
      ::unsetenv("SCOREKEEPER_HOUSEHOLD");  // the service inherits this process's environment
    } else {
      o.env = {{"SCOREKEEPER_HOUSEHOLD", c.setting}};
    }
    ts::service s(dir, o);
    // An ASSERT, since the listing below would mean nothing if the service had not come up; it
    // ends the whole test, not just this setting.
    ASSERT_TRUE(wait_for_listening(s)) << s.out();
    const std::vector<std::string> lines = route_lines(s.out());
    EXPECT_EQ(lines, c.on ? with_household : specified) << s.out();
    // States the counts apart from the lists, 10 specified routes and 10 + 4 = 14 with the
    // household, so that an edit to the expected lists alone does not go unnoticed.
    EXPECT_EQ(lines.size(), c.on ? 14u : 10u);
    EXPECT_EQ(s.err(), "");
  }
}

// The setting is matched exactly: another case, a synonym or a leading space is refused, not taken
// as "on" or quietly as "off". Both modes are tried because debug mode prints more at start, and
// none of it may appear before the refusal.
TEST(HouseholdService, FailsToStartOnAnUnknownSettingAsOnAnUnknownMode) {
  for (const char* setting : {"ON", "yes", "1", " on"}) {
    SCOPED_TRACE(setting);
    ts::workdir dir;
    for (const char* mode : {"debug", "release"}) {
      SCOPED_TRACE(mode);
      ts::service_options o = household(setting, mode);
      // This service is expected to exit without listening, so the constructor must not wait for
      // its port.
      o.wait_for_port = false;
      ts::service s(dir, o);
      // Waiting for the exit comes first, so that the output read below is that of a finished
      // process.
      EXPECT_EQ(s.wait_exit(), 2);
      EXPECT_EQ(s.out(), "") << "the setting is read before anything is printed";
      const std::string err = s.err();
      // Only the start is compared, because a trace follows the message.
      EXPECT_TRUE(err.starts_with("scorekeeper household setting unknown: " + std::string(setting) +
                                  " (available settings: on off)\n"))
          << err;
      EXPECT_NE(err.find("main"), std::string::npos) << "the trace shows where: " << err;
    }
  }
}

// Sends each household request and the same kind of request to a path that does not exist, then
// compares the two whole replies. Off must look as if the layer were not there, so even a header
// that differed would fail.
TEST(HouseholdService, AnswersItsPathsLikeAnyUnknownPathWhenOff) {
  ts::workdir dir;
  lay_out(dir);
  ts::service s(dir, household("off"));
  struct test_case {
    const char* method;
    const char* target;
    const char* body;
    const char* like;  // an unknown path of the same method
  };
  // The query and the method are the same on both sides of a comparison, so the path is the only
  // difference. The POST carries a valid rule for an existing activity: were the route active, it
  // would be stored, and the row count at the end would show it.
  const test_case cases[] = {
      {"GET", "/household/roster", "", "/no-such-file"},
      {"GET", "/household/chores", "", "/no-such-file"},
      {"GET", "/household/completions?after=0", "", "/no-such-file?after=0"},
      {"POST", "/household/chores", R"({"tid":1,"repeat":"days","every":2,"assign":"anyone"})",
       "/no-such-route"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.target);
    const ts::reply r = ts::request(c.method, c.target, c.body);
    const ts::reply unknown = ts::request(c.method, c.like, c.body);
    EXPECT_EQ(r.status, 404) << r.raw;
    // The two requests may fall into different seconds, so their dates are taken out before the
    // comparison.
    EXPECT_EQ(without_date(r.raw), without_date(unknown.raw));
  }
  EXPECT_EQ(rows_of(dir, "SELECT count(*) FROM household_chores"), "0");
}

TEST(HouseholdRoster, ListsNumbersNamesAndRolesNeverAPassword) {
  const std::string want =
      "{\n"
      "    \"members\": [\n"
      "        {\n"
      "            \"uid\": 1,\n"
      "            \"name\": \"demo\",\n"
      "            \"role\": \"admin\"\n"
      "        },\n"
      "        {\n"
      "            \"uid\": 2,\n"
      "            \"name\": \"Zo\xc3\xab\",\n"
      "            \"role\": \"member\"\n"
      "        },\n"
      "        {\n"
      "            \"uid\": 4,\n"
      "            \"name\": \"sam\",\n"
      "            \"role\": \"member\"\n"
      "        }\n"
      "    ]\n"
      "}";
  // It needs `users` alone, so a database without the household tables gets it too.
  for (const bool household_tables : {true, false}) {
    SCOPED_TRACE(household_tables ? "with household tables" : "without them");
    ts::workdir dir;
    lay_out(dir, household_tables);
    ts::service s(dir, household("on"));
    const ts::reply r = ts::get("/household/roster");
    // The exact comparison already excludes extra members. The loop after it also covers the
    // headers and names the word that leaked; "secret" matches both plain passwords of the
    // fixture, and the other words cover the hash and the column name.
    expect_json(r, 200, want);
    for (const char* secret : {"argon2id", "SECRETHASH", "secret", "password"}) {
      EXPECT_EQ(r.raw.find(secret), std::string::npos) << secret;
    }
  }
}

// Follows rules through their life in one database: stored, listed, replaced, removed and given a
// default start day. The steps build on each other, so their order matters. The reply to a POST is
// the stored rule in the same form as an element of the listing, which lets one expected text
// serve both.
TEST(HouseholdChores, StoresEachRuleAndListsThemByActivity) {
  ts::workdir dir;
  lay_out(dir);
  ts::service s(dir, household("on"));
  expect_json(ts::get("/household/chores"), 200, "{\n    \"chores\": []\n}");

  // Weekdays are a set of bits in one number: 65 is 64 + 1, the highest and the lowest of seven.
  // Members that the rule does not use still appear, as 0 or an empty list; here these are "every"
  // and "turns".
  const std::string bins =
      "{\n"
      "    \"tid\": 2,\n"
      "    \"repeat\": \"weekdays\",\n"
      "    \"every\": 0,\n"
      "    \"weekdays\": 65,\n"
      "    \"assign\": \"member\",\n"
      "    \"assignee\": 4,\n"
      "    \"turns\": [],\n"
      "    \"since\": \"2027-01-04\"\n"
      "}";
  expect_json(ts::post("/household/chores", R"({"tid":2,"repeat":"weekdays","weekdays":65,)"
                                            R"("assign":"member","assignee":4,)"
                                            R"("since":"2027-01-04"})"),
              200, bins);
  // Keys match as the API's do, under case folding; the later of two equal keys wins.
  const std::string laundry =
      "{\n"
      "    \"tid\": 3,\n"
      "    \"repeat\": \"days\",\n"
      "    \"every\": 3,\n"
      "    \"weekdays\": 0,\n"
      "    \"assign\": \"turns\",\n"
      "    \"assignee\": 0,\n"
      "    \"turns\": [\n"
      "        4,\n"
      "        1\n"
      "    ],\n"
      "    \"since\": \"2027-01-02\"\n"
      "}";
  // The unknown key "other" is ignored rather than refused. The turns come back as 4, 1, in the
  // order given and not sorted, because that order is the rule.
  expect_json(ts::post("/household/chores", R"({"TID":3,"repeat":"days","every":3,)"
                                            R"("assign":"turns","turns":[1,2],"turns":[4,1],)"
                                            R"("since":"2027-01-02","other":true})"),
              200, laundry);
  // Shifts a rule's text eight spaces to the right, to where it stands inside the listing's array:
  // once before the first line and once after each newline. The text must not end in a newline, or
  // stray spaces would follow it.
  auto indent = [](const std::string& object) {
    std::string out = "        ";
    for (const char c : object) {
      out.push_back(c);
      if (c == '\n') {
        out.append("        ");
      }
    }
    return out;
  };
  expect_json(ts::get("/household/chores"), 200,
              "{\n    \"chores\": [\n" + indent(bins) + ",\n" + indent(laundry) + "\n    ]\n}");
  // `place` counts from 0 in the order of the request, so user 4 has place 0 and user 1 place 1.
  EXPECT_EQ(rows_of(dir, "SELECT tid, place, uid FROM household_turns"), "3|0|4\n3|1|1");

  // Replacing a rule in turns by one without drops its turns; the default rule drops the row.
  const ts::reply replaced =
      ts::post("/household/chores", R"({"tid":3,"repeat":"days","every":7,"assign":"anyone",)"
                                    R"("since":"2027-02-01"})");
  EXPECT_EQ(replaced.status, 200) << replaced.raw;
  EXPECT_EQ(rows_of(dir, "SELECT count(*) FROM household_turns"), "0");
  // A rule without an assignee is stored with NULL, though replies show such an assignee as 0.
  EXPECT_EQ(rows_of(dir,
                    "SELECT tid, repeat, every, assign, assignee, since "
                    "FROM household_chores WHERE tid = 3"),
            "3|days|7|anyone|NULL|2027-02-01");
  // Repeating "none" and assigned to "anyone" says nothing about an activity, so no row is kept
  // for it. Both parts are needed: "none" with turns is stored as a rule, as the test of the
  // refused write relies on.
  const ts::reply none =
      ts::post("/household/chores", R"({"tid":2,"repeat":"none","assign":"anyone"})");
  EXPECT_EQ(none.status, 200) << none.raw;
  EXPECT_EQ(rows_of(dir, "SELECT tid FROM household_chores"), "3");

  // Without "since" the rule starts on today's UTC day.
  const ts::reply today = ts::post("/household/chores", R"({"tid":1,"repeat":"days","every":1,)"
                                                        R"("assign":"anyone"})");
  EXPECT_EQ(today.status, 200) << today.raw;
  const std::string stored = rows_of(dir,
                                     "SELECT since FROM household_chores "
                                     "WHERE tid = 1");
  // SQLite's date('now') is the UTC day, so the expected value does not depend on the time zone of
  // the machine.
  const std::string utc_today = rows_of(dir, "SELECT date('now')");
  EXPECT_EQ(stored, utc_today);
  EXPECT_NE(today.body.find("\"since\": \"" + utc_today + "\""), std::string::npos) << today.body;
}

// Sends one bad rule after another at a database that holds a good one, and compares the household
// tables with the first snapshot after each. Because the good rule has turns, a request that
// cleared them before it was refused would be caught too.
TEST(HouseholdChores, RefusesBadInputAndChangesNothing) {
  ts::workdir dir;
  lay_out(dir);
  ts::service s(dir, household("on"));
  const ts::reply first = ts::post(
      "/household/chores",
      R"({"tid":3,"repeat":"days","every":3,"assign":"turns","turns":[1,2],"since":"2027-01-02"})");
  ASSERT_EQ(first.status, 200) << first.raw;
  const std::string before = household_rows(dir);

  struct test_case {
    const char* name;
    std::string body;
    int status;
    std::string_view part;
  };
  // Each body but the first few would replace the good rule of activity 3.
  const std::string head = R"({"tid":3,"since":"2027-01-02",)";
  // A body that is malformed or breaks a rule gets 400; a well-formed rule that names an activity
  // or user the database lacks gets 404. A "tid" left out counts as 0, hence "no activity numbered
  // 0". Numbers are tried just past their limits: 0 and 3661 for "every", 0 and 128 for
  // "weekdays". 2027-02-30 has the form of a date but is no day of the calendar.
  const test_case cases[] = {
      {"empty body", "", 400, "empty"},
      {"not JSON", "tid=3", 400, "syntax"},
      {"cut short", head + R"("repeat":"days")", 400, "ends inside"},
      {"an array", "[1]", 400, "an array"},
      {"a string for an integer", head + R"("repeat":"days","every":"3","assign":"anyone"})", 400,
       "\\\"every\\\" is a string"},
      {"a string among the turns", head + R"("repeat":"none","assign":"turns","turns":[1,"2"]})",
       400, "\\\"turns\\\" is an array holding"},
      {"a fraction", head + R"("repeat":"days","every":1.5,"assign":"anyone"})", 400, "not whole"},
      {"unknown repeat", head + R"("repeat":"monthly","assign":"anyone"})", 400,
       "\\\"repeat\\\" must be"},
      {"no repeat at all", head + R"("assign":"anyone"})", 400, "\\\"repeat\\\" must be"},
      {"every 0 days", head + R"("repeat":"days","every":0,"assign":"anyone"})", 400,
       "\\\"every\\\" must be"},
      {"every -3 days", head + R"("repeat":"days","every":-3,"assign":"anyone"})", 400,
       "\\\"every\\\" must be"},
      {"every 3661 days", head + R"("repeat":"days","every":3661,"assign":"anyone"})", 400,
       "\\\"every\\\" must be"},
      {"every without days", head + R"("repeat":"none","every":2,"assign":"anyone"})", 400,
       "\\\"every\\\" is for"},
      {"no weekday chosen", head + R"("repeat":"weekdays","weekdays":0,"assign":"anyone"})", 400,
       "\\\"weekdays\\\" must choose"},
      {"weekdays past Sunday", head + R"("repeat":"weekdays","weekdays":128,"assign":"anyone"})",
       400, "\\\"weekdays\\\" must choose"},
      {"unknown assign", head + R"("repeat":"none","assign":"everyone"})", 400,
       "\\\"assign\\\" must be"},
      {"member without assignee", head + R"("repeat":"none","assign":"member"})", 400,
       "\\\"assignee\\\" must name"},
      {"turns without anyone", head + R"("repeat":"none","assign":"turns","turns":[]})", 400,
       "\\\"turns\\\" must list"},
      {"a turn twice", head + R"("repeat":"none","assign":"turns","turns":[1,2,1]})", 400, "twice"},
      {"since not a day", R"({"tid":3,"since":"2027-02-30","repeat":"none","assign":"anyone"})",
       400, "\\\"since\\\" must be"},
      {"unknown activity", R"({"tid":9,"repeat":"days","every":1,"assign":"anyone"})", 404,
       "no activity numbered 9"},
      {"no activity given", R"({"repeat":"days","every":1,"assign":"anyone"})", 404,
       "no activity numbered 0"},
      {"unknown assignee", head + R"("repeat":"none","assign":"member","assignee":3})", 404,
       "no user numbered 3"},
      {"unknown turn", head + R"("repeat":"none","assign":"turns","turns":[1,4,7]})", 404,
       "no user numbered 7"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(ts::post("/household/chores", c.body), c.status, c.part);
    // Compared inside the loop, so that a change is reported under the request that made it.
    EXPECT_EQ(household_rows(dir), before);
  }
}

TEST(HouseholdChores, AnswersServiceUnavailableWhenTheDatabaseRefusesTheWrite) {
  ts::workdir dir;
  lay_out(dir);
  ts::service s(dir, household("on"));
  // The rule needs turns, here 2 then 1, so that the failing replacement below has something to
  // delete before its insert is refused.
  ASSERT_EQ(ts::post("/household/chores", R"({"tid":3,"repeat":"none","assign":"turns",)"
                                          R"("turns":[2,1],"since":"2027-01-02"})")
                .status,
            200);
  const std::string before = household_rows(dir);
  // The rule's row is refused after its old turns were deleted: the whole write must go back.
  dir.sql(
      "CREATE TRIGGER refuse BEFORE INSERT ON household_chores "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
  // RAISE(ABORT) undoes the refused statement but leaves the transaction and its earlier
  // statements in place. The deleted turns therefore come back only if the service rolls the
  // transaction back itself. The request is valid, which is why the answer is 503 and not one of
  // the 4xx errors.
  expect_error(ts::post("/household/chores", R"({"tid":3,"repeat":"days","every":2,)"
                                             R"("assign":"anyone","since":"2027-01-02"})"),
               503, "could not be stored");
  EXPECT_EQ(household_rows(dir), before);
  // The database's own text goes to the log, never into the reply.
  EXPECT_TRUE(s.wait_for_out("refused by the test")) << s.out();
}

// Runs the household routes on a database that has only the specified tables, then adds the
// household schema under the running service. The missing tables must win over other errors, since
// adding them is what helps the reader of the message.
TEST(HouseholdTables, MissingOnesAreNamedWithTheCommandThatAddsThem) {
  ts::workdir dir;
  lay_out(dir, false);
  ts::service s(dir, household("on"));
  expect_json(ts::get("/household/chores"), 404, no_tables_body);
  expect_json(ts::post("/household/chores", R"({"tid":1,"repeat":"days","every":2,)"
                                            R"("assign":"anyone","since":"2027-01-02"})"),
              404, no_tables_body);
  // Also for a rule that names nobody: the missing tables are what the page must hear of.
  expect_json(ts::post("/household/chores", R"({"tid":9,"repeat":"days","every":2,)"
                                            R"("assign":"member","assignee":8})"),
              404, no_tables_body);
  expect_json(ts::get("/household/completions?after=0"), 404, no_tables_body);
  // A position and a generation cannot be checked without the tables, so this is the 404 as well,
  // not the 409 for a position that is out of date.
  expect_json(ts::get("/household/completions?after=2&generation=1"), 404, no_tables_body);
  // These three need only the specified tables and must not be held up by the household ones.
  EXPECT_EQ(ts::get("/household/roster").status, 200);
  EXPECT_EQ(ts::get("/getHistory").status, 200);
  EXPECT_EQ(ts::get("/getTasks").status, 200);

  // Once the tool has added them, the same service answers without a restart.
  dir.sql(source_file("db_tool/household_schema.sql"));
  expect_json(ts::get("/household/chores"), 200, "{\n    \"chores\": []\n}");
}

// One completion as it stands in a page's array, with the indent of that depth and without a comma
// or newline at the end; page_json adds those. `time` is inserted as it is, so callers must pass
// text that needs no JSON escaping.
std::string completion_json(std::int64_t position, std::int64_t uid, std::int64_t tid,
                            std::string_view time, std::int64_t points) {
  return "        {\n"
         "            \"position\": " +
         std::to_string(position) +
         ",\n"
         "            \"uid\": " +
         std::to_string(uid) +
         ",\n"
         "            \"tid\": " +
         std::to_string(tid) +
         ",\n"
         "            \"time\": \"" +
         std::string(time) +
         "\",\n"
         "            \"pointsGained\": " +
         std::to_string(points) + "\n        }";
}

// The body of a completions reply. `position` is given apart from the rows because a page without
// rows still has one: asking after 3 when 3 is the last row gives position 3 and an empty list.
std::string page_json(std::int64_t generation, std::int64_t position,
                      const std::vector<std::string>& rows) {
  std::string out = "{\n    \"generation\": " + std::to_string(generation) +
                    ",\n    \"position\": " + std::to_string(position) + ",\n    \"completions\": ";
  if (rows.empty()) {
    return out + "[]\n}";
  }
  out += "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A comma follows each row but the last, as JSON requires.
    out += rows[i] + (i + 1 < rows.size() ? ",\n" : "\n");
  }
  return out + "    ]\n}";
}

// `after` is exclusive: after 1 gives rows 2 and 3, and after 3 gives none. The "position" of one
// reply is what the next request passes as `after`, together with the generation. A first load,
// after 0, needs no generation.
TEST(HouseholdCompletions, GivesWhatCameAfterThePositionInTheFormOfTheHistory) {
  ts::workdir dir;
  lay_out(dir);
  ts::service s(dir, household("on"));
  const std::string r1 = completion_json(1, 1, 1, "2027-01-02T10:00:00Z", 10);
  const std::string r2 = completion_json(2, 2, 3, "2027-01-02 18:30", 8);
  const std::string r3 = completion_json(3, 1, 1, "2027-01-02T10:00:05Z", -10);
  expect_json(ts::get("/household/completions?after=0"), 200, page_json(1, 3, {r1, r2, r3}));
  expect_json(ts::get("/household/completions?after=1&generation=1"), 200,
              page_json(1, 3, {r2, r3}));
  expect_json(ts::get("/household/completions?after=3&generation=1"), 200, page_json(1, 3, {}));

  // A completion recorded through the specified route is the next position.
  ASSERT_EQ(ts::post("/completeTask",
                     R"({"uid":4,"tid":2,"time":"2027-01-03T08:00:00+01:00","pointsGained":5})")
                .status,
            200);
  // The time keeps its +01:00 offset and is not converted to UTC.
  const std::string r4 = completion_json(4, 4, 2, "2027-01-03T08:00:00+01:00", 5);
  expect_json(ts::get("/household/completions?after=3&generation=1"), 200, page_json(1, 4, {r4}));

  // Each row is the row /getHistory gives, with its position in front.
  const ts::reply history = ts::get("/getHistory");
  const ts::reply all = ts::get("/household/completions?after=0");
  for (const std::string& row : {r1, r2, r3, r4}) {
    std::string without_position = row;
    const std::size_t from = without_position.find("            \"position\"");
    const std::size_t to = without_position.find('\n', from);
    // Removes the whole "position" line, from its indent up to and including its newline (the +
    // 1), so that the remaining text is exactly an element of /getHistory. The two replies
    // therefore share their indentation too.
    without_position.erase(from, to - from + 1);
    EXPECT_NE(history.body.find(without_position), std::string::npos) << without_position;
    EXPECT_NE(all.body.find(row), std::string::npos) << row;
  }
}

TEST(HouseholdCompletions, RefusesAQueryThatIsNotTwoPlainNumbers) {
  ts::workdir dir;
  lay_out(dir);
  ts::service s(dir, household("on"));
  struct test_case {
    const char* target;
    std::string_view part;
  };
  // Any `after` other than 0 needs a generation, so "after=2" alone is refused. Values are not
  // percent-decoded: %32 stands for the digit 2 and is still no plain number. Twenty nines do not
  // fit into 64 bits and are refused rather than wrapped or cut. A repeated key is an error, not a
  // choice between its values.
  const test_case cases[] = {
      {"/household/completions", "\\\"after\\\" is missing"},
      {"/household/completions?generation=1", "\\\"after\\\" is missing"},
      {"/household/completions?after=2", "\\\"generation\\\" is missing"},
      {"/household/completions?after=-1&generation=1", "\\\"after\\\" must be"},
      {"/household/completions?after=1.0&generation=1", "\\\"after\\\" must be"},
      {"/household/completions?after=%32&generation=1", "\\\"after\\\" must be"},
      {"/household/completions?after=99999999999999999999&generation=1", "\\\"after\\\" must be"},
      {"/household/completions?after=1&generation=x", "\\\"generation\\\" must be"},
      {"/household/completions?after=1&generation=1&after=2", "given twice"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.target);
    expect_error(ts::get(c.target), 400, c.part);
  }
}

// The generation tells a page whether the positions it remembers still hold. Each step asks with a
// position or generation that the database no longer honours, and the 409 must carry the current
// generation. The deletions build on one another, so the numbers below depend on their order.
TEST(HouseholdCompletions, SendsThePageBackToTheStartAfterARemovalOrARenumbering) {
  ts::workdir dir;
  lay_out(dir);
  ts::service s(dir, household("on"));
  // The start of the 409 body; each check appends the generation the database has now, not the one
  // the request sent.
  const std::string changed =
      "{\n"
      "    \"error\": \"The completions changed since this position; load them again from the "
      "start.\",\n"
      "    \"generation\": ";
  // A generation the database never gave.
  expect_json(ts::get("/household/completions?after=3&generation=2"), 409, changed + "1\n}");
  // A position past the last row, as after a vacuum renumbered the rows.
  expect_json(ts::get("/household/completions?after=4&generation=1"), 409, changed + "1\n}");

  // The tool's remove-completion deletes a row: the table's trigger moves the generation on.
  dir.sql("DELETE FROM history WHERE rowid = 2;");
  expect_json(ts::get("/household/completions?after=3&generation=1"), 409, changed + "2\n}");
  // Position 1 still exists and lies before the deleted row, but a stale generation is enough for
  // the refusal.
  expect_json(ts::get("/household/completions?after=1&generation=1"), 409, changed + "2\n}");
  const std::string r1 = completion_json(1, 1, 1, "2027-01-02T10:00:00Z", 10);
  const std::string r3 = completion_json(3, 1, 1, "2027-01-02T10:00:05Z", -10);
  // A load from 0 relies on no earlier position, so its old generation does no harm, and the reply
  // gives the new one. The remaining rows keep positions 1 and 3; the gap is not closed.
  expect_json(ts::get("/household/completions?after=0&generation=1"), 200,
              page_json(2, 3, {r1, r3}));
  expect_json(ts::get("/household/completions?after=3&generation=2"), 200, page_json(2, 3, {}));

  // Every row gone: even the position of the first one lies in the future now.
  dir.sql("DELETE FROM history;");
  // The trigger runs for each deleted row: two rows were left, so the generation goes from 2 to 4.
  // An empty history has position 0.
  expect_json(ts::get("/household/completions?after=0"), 200, page_json(4, 0, {}));
  // Here the generation is right, and the position alone, past the end of an empty table, causes
  // the 409.
  expect_json(ts::get("/household/completions?after=1&generation=4"), 409, changed + "4\n}");
}

// The schema the tool ships, but with `history` as another database may have it: `columns` and
// `rows` in place of the table and its three completions. The household triggers are made on it.
void lay_out_with_history(const ts::workdir& dir, std::string_view columns, std::string_view rows) {
  dir.sql(source_file("db_tool/schema.sql"));
  // `columns` and `rows` are pasted into the script as SQL, so `rows` must be complete statements,
  // each with its semicolon.
  dir.sql("DROP TABLE history; CREATE TABLE history (" + std::string(columns) + ");" +
          std::string(rows));
  // Must come last: SQLite drops a table's triggers together with the table, so triggers made
  // before the DROP would be gone.
  dir.sql(source_file("db_tool/household_schema.sql"));
}

TEST(HouseholdCompletions, ConvertsEachRowAsTheHistoryDoesOrFails) {
  const std::string plain = "uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER";
  // One time that can be read as a date, though it names no zone, and one that cannot, so that a
  // conversion shows in both.
  const std::string two_rows =
      "INSERT INTO history VALUES (1, 2, '2024-03-01 18:30', 10), (2, 1, 'next week', 5);";
  struct test_case {
    const char* name;
    std::string columns;
    std::string rows;
    int status;
    std::string body;         // for 200; a 500 has none
    std::string_view report;  // in the failure report of a 500
  };
  // The declared type of `time` decides: under DATETIME the readable time becomes UTC in the
  // standard form and "next week" becomes the first moment of year 1, while under TEXT both stay
  // as stored. SQLite keeps 'abc' as text even in an INTEGER column, which is how a text uid gets
  // there. In the last case the first row yields 10 points, but the smallest 64-bit integer has no
  // positive counterpart, so abs() fails on the second.
  const test_case cases[] = {
      {"time declared datetime is rewritten",
       "uid INTEGER, taskid INTEGER, time DATETIME, pointsGained INTEGER", two_rows, 200,
       page_json(1, 2,
                 {completion_json(1, 1, 2, "2024-03-01T18:30:00Z", 10),
                  completion_json(2, 2, 1, "0001-01-01T00:00:00Z", 5)}),
       ""},
      {"time declared text comes back unchanged", plain, two_rows, 200,
       page_json(1, 2,
                 {completion_json(1, 1, 2, "2024-03-01 18:30", 10),
                  completion_json(2, 2, 1, "next week", 5)}),
       ""},
      {"text uid in the first row", plain, "INSERT INTO history VALUES ('abc', 1, 't', 1);", 500,
       "", "cannot store text into an integer field"},
      {"NULL time in a later row", plain, two_rows + "INSERT INTO history VALUES (3, 3, NULL, 1);",
       500, "", "cannot store null into a text field"},
      // The points are worked out as each row is read, and the second row's overflow. Added
      // after the rows, since an insert works them out too.
      {"a later row fails while stepping", "uid INTEGER, taskid INTEGER, time TEXT",
       "INSERT INTO history VALUES (1, 2, '-10'), (2, 1, '-9223372036854775808');"
       "ALTER TABLE history ADD COLUMN pointsGained INTEGER "
       "GENERATED ALWAYS AS (abs(CAST(time AS INTEGER))) VIRTUAL;",
       500, "", "integer overflow"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::workdir dir;
    lay_out_with_history(dir, c.columns, c.rows);
    ts::service s(dir, household("on"));
    const ts::reply r = ts::get("/household/completions?after=0");
    if (c.status == 200) {
      expect_json(r, 200, c.body);
      continue;
    }
    EXPECT_EQ(r.status, c.status) << r.raw;
    // No body at all, even where earlier rows had already been read: a page cut off in the middle
    // must not look like a complete one.
    EXPECT_EQ(r.body, "");
    // The report may arrive after the reply, so the test waits for it.
    EXPECT_TRUE(s.wait_for_err(c.report)) << s.err();
  }
}

// SQLite names the first missing table it meets, whichever statement meets it; the reply names
// the household tables whenever one of them is missing, even when `history` is missing too.
TEST(HouseholdCompletions, NamesTheMissingTablesWhateverElseIsMissing) {
  struct test_case {
    const char* name;
    bool household_tables;
    std::string_view drop;
  };
  // The first case leaves the other household tables in place, and one missing table must still
  // give the full message. The second lacks `history` as well, whose name must not take the place
  // of the household tables in the reply.
  const test_case cases[] = {
      {"household_sync alone, beside rows of history", true, "DROP TABLE household_sync;"},
      {"every household table and history too", false, "DROP TABLE history;"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    ts::workdir dir;
    lay_out(dir, c.household_tables);
    dir.sql(c.drop);
    ts::service s(dir, household("on"));
    // A first load, a position in the middle and the position of the last of the fixture's three
    // rows, in case these take different paths through the statements.
    for (const char* target :
         {"/household/completions?after=0", "/household/completions?after=1&generation=1",
          "/household/completions?after=3&generation=1"}) {
      SCOPED_TRACE(target);
      expect_json(ts::get(target), 404, no_tables_body);
    }
  }
}

// The specified routes, their redirect and the not-found reply answer byte for byte the same
// (but for the date) whether the household layer is on or off.
TEST(HouseholdService, LeavesTheSpecifiedRepliesAsTheyAre) {
  struct request {
    const char* method;
    const char* target;
    const char* body;
  };
  const request requests[] = {
      {"GET", "/getTasks", ""},
      {"GET", "/getHistory", ""},
      {"POST", "/login", R"({"name":"demo","password":"wrong"})"},
      {"POST", "/login", R"({"name":"Zo\u00eb","password":"plain-secret"})"},
      {"POST", "/addTask", R"({"name":"Plants","points":3})"},
      {"POST", "/completeTask",
       R"({"uid":2,"tid":4,"time":"2027-01-05T09:00:00Z","pointsGained":3})"},
      {"POST", "/completeTask", R"({"uid":"2"})"},
      {"GET", "/getHistory", ""},
      {"POST", "/login/", ""},
      {"GET", "/household", ""},
      {"POST", "/household", ""},
      {"GET", "/", ""},
  };
  // Each run has a fresh database and service, so the writes of one do not show in the other. The
  // service object is gone when the lambda returns, before the next run starts one on the same
  // port.
  auto run = [&](std::string_view setting) {
    ts::workdir dir;
    lay_out(dir);
    ts::service s(dir, household(setting));
    std::vector<std::string> replies;
    for (const request& q : requests) {
      replies.push_back(without_date(ts::request(q.method, q.target, q.body).raw));
    }
    return replies;
  };
  const std::vector<std::string> off = run("off");
  const std::vector<std::string> on = run("on");
  ASSERT_EQ(off.size(), on.size());
  for (std::size_t i = 0; i < off.size(); ++i) {
    SCOPED_TRACE(std::string(requests[i].method) + " " + requests[i].target);
    EXPECT_EQ(on[i], off[i]);
    // Two empty replies would be equal as well; this makes sure that there was an answer to
    // compare.
    EXPECT_FALSE(off[i].empty());
  }
}

}  // namespace
