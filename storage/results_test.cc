/*
 * Runs single_row and rows on real SQLite files through a pool, and checks two things side by
 * side: what a scan or next() reports, and whether the connection came back. The second is read
 * from the pool's state: while a test uses one connection, an empty idle list means that a result
 * holds it, and one idle entry that it was given back. Each test works from a single thread, so
 * these counts are exact at every step.
 */
#include "storage/results.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "storage/pool.h"
#include "test_support/pool_tables.h"
#include "test_support/scratch_db.h"

namespace storage {
namespace {

using test_support::lay_out;
using test_support::schema;
using test_support::scratch_dir;

// Rows as the tests read them back, in column order.
struct user_row {
  std::int64_t UID = 0;
  std::string Name;
  std::string Password;
  std::string Role;
};

struct activity_row {
  std::int64_t TID = 0;
  std::string Name;
  std::int64_t Points = 0;
};

TEST(SingleRow, ScanReportsEachFailureAndGivesTheConnectionBack) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  // Values go in table order: name, password, id, role. The scans below pass their fields in that
  // order, which is not the order of user_row's members.
  lay_out(path, schema + "INSERT INTO users VALUES ('ann', 'pw', 1, 'admin');");
  pool p(path);

  auto by_name = p.prepare("SELECT * FROM users WHERE name=?");
  // Prepares without error and fails only when stepped: abs() of INT64_MIN would be
  // 9223372036854775808, one more than the 64-bit range holds.
  auto overflow = p.prepare("SELECT abs(?)");
  ASSERT_TRUE(by_name);
  ASSERT_TRUE(overflow);
  user_row user;
  std::int64_t n = 0;
  struct test_case {
    const char* name;
    db_result<void> outcome;
    int code;
  };
  // The scans run here, one after another, while the array is filled; each temporary row is
  // released by its scan before the next query starts. In the conversion case the password "pw"
  // meets the integer field UID.
  const test_case cases[] = {
      {"no row", by_name->query_row("bob").scan(user.Name, user.Password, user.UID, user.Role),
       no_row_code},
      {"fewer fields than columns", by_name->query_row("ann").scan(user.Name, user.Password),
       column_count_code},
      {"value that does not convert",
       by_name->query_row("ann").scan(user.Name, user.UID, user.Password, user.Role),
       conversion_code},
      {"query that fails while running", overflow->query_row(INT64_MIN).scan(n), SQLITE_ERROR},
      {"wrong number of values", by_name->query_row().scan(user.Name), SQLITE_RANGE},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.outcome);
    EXPECT_EQ(c.outcome.error().code, c.code) << c.outcome.error().message;
  }
  EXPECT_EQ(cases[3].outcome.error().message, "integer overflow");
  // Five failures in a row were served by one connection: had a scan kept it, the next query would
  // have opened a second.
  EXPECT_EQ(p.state().open, 1u);
  EXPECT_EQ(p.state().idle.size(), 1u);

  auto row = by_name->query_row("ann");
  EXPECT_TRUE(p.state().idle.empty());  // held from the query until the scan
  ASSERT_TRUE(row.scan(user.Name, user.Password, user.UID, user.Role));
  EXPECT_EQ(user.UID, 1);
  EXPECT_EQ(user.Role, "admin");
  EXPECT_EQ(p.state().idle.size(), 1u);
  // The first scan's release took the statement but left failure_ at SQLITE_OK, so this one
  // reaches the misuse branch instead of repeating an earlier error.
  auto again = row.scan(user.Name, user.Password, user.UID, user.Role);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, misuse_code);

  {
    // Never scanned, so only the destructor at the end of the block can give the connection back.
    auto unscanned = by_name->query_row("ann");
    EXPECT_TRUE(p.state().idle.empty());
  }
  EXPECT_EQ(p.state().idle.size(), 1u);
}

TEST(Rows, ReadsEveryRowAndReleasesAtTheEnd) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema + std::string("INSERT INTO activities (name, points) VALUES "
                                     "('Run', 10), ('Read', 5), ('Swim', 0);"));
  pool p(path);

  auto list = p.query("SELECT * FROM activities ORDER BY id");
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_TRUE(p.state().idle.empty());
  std::vector<activity_row> out;
  while (list->next()) {
    activity_row t;
    ASSERT_TRUE(list->scan(t.TID, t.Name, t.Points));
    out.push_back(t);
  }
  // next() gives false at the end and on a failure alike; without this check a list cut short
  // could pass for a complete one.
  ASSERT_TRUE(list->status());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].Name, "Run");
  EXPECT_EQ(out[1].TID, 2);
  EXPECT_EQ(out[2].Points, 0);
  EXPECT_EQ(p.state().idle.size(), 1u);  // given back when next() reached the end

  activity_row t;
  // The last next() cleared on_row_ and gave up the statement, so the scan is refused before it
  // touches SQLite.
  auto late = list->scan(t.TID, t.Name, t.Points);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, misuse_code);
  EXPECT_FALSE(list->next());
  list->release();
  list->release();
  EXPECT_EQ(p.state().open, 1u);
  EXPECT_EQ(p.state().idle.size(), 1u);
}

TEST(Rows, KeepsTheFailureThatEndedTheList) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  // Row one gives abs(-1) = 1, row two overflows. Reading in rowid order needs no sort, so the
  // first row is delivered before the second is computed.
  lay_out(path, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (-1), (-9223372036854775808);");
  pool p(path);

  auto list = p.query("SELECT abs(v) FROM t ORDER BY rowid");
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->next());
  std::int64_t v = 0;
  ASSERT_TRUE(list->scan(v));
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(list->next());
  auto status = list->status();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "integer overflow");
  // An overflow is the statement's failure, not the connection's, so the connection is kept idle.
  EXPECT_EQ(p.state().idle.size(), 1u);
}

TEST(Rows, ScanWithTheWrongShapeFailsWithoutEndingTheList) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path,
          "CREATE TABLE activities (id INTEGER PRIMARY KEY, name TEXT, points INTEGER, extra);"
          "INSERT INTO activities VALUES (1, 'Run', 10, NULL);");
  pool p(path);
  auto list = p.query("SELECT * FROM activities");
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->next());
  activity_row t;
  // Four columns against three fields.
  auto scanned = list->scan(t.TID, t.Name, t.Points);
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().code, column_count_code);
  // Still 0 although the row's id is 1: the count is compared before a value is stored.
  EXPECT_EQ(t.TID, 0);
  list->release();
  EXPECT_EQ(p.state().idle.size(), 1u);
  EXPECT_FALSE(list->next());
}

TEST(Rows, MovingKeepsTheConnectionWithTheNewOwner) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (5);");
  pool p(path);
  auto first = p.query("SELECT v FROM t");
  ASSERT_TRUE(first);
  rows moved = std::move(*first);
  first->release();  // the moved-from one holds nothing
  EXPECT_TRUE(p.state().idle.empty());
  ASSERT_TRUE(moved.next());
  std::int64_t v = 0;
  ASSERT_TRUE(moved.scan(v));
  EXPECT_EQ(v, 5);

  auto other = p.query("SELECT v + 1 FROM t");
  ASSERT_TRUE(other);
  // `moved` is still on its row and holds the first connection, so this query had to open a
  // second.
  EXPECT_EQ(p.state().open, 2u);
  moved = std::move(*other);  // gives back the connection `moved` held
  EXPECT_EQ(p.state().idle.size(), 1u);
  // Reads from the second query's statement: 5 + 1 = 6, where the replaced one gave 5.
  ASSERT_TRUE(moved.next());
  ASSERT_TRUE(moved.scan(v));
  EXPECT_EQ(v, 6);
}

}  // namespace
}  // namespace storage
