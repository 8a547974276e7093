/*
 * Runs prepared statements through a pool against SQLite files in scratch directories and checks
 * their results, their errors and what they leave behind. Tests that need tables lay out the file
 * first and build the pool on it afterwards. From then on a statement borrows a connection for a
 * run and gives it back, so the pool's counts of open and idle connections show where it ran.
 * Several tests depend on the order in which leases go back, since the pool hands out the newest
 * idle connection first.
 */
#include "storage/statement.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "storage/pool.h"
#include "test_support/pool_tables.h"
#include "test_support/scratch_db.h"

namespace storage {
namespace {

using test_support::count_in;
using test_support::count_rows;
using test_support::lay_out;
using test_support::schema;
using test_support::scratch_dir;

// Rows as the tests read them back, in column order.
struct history_row {
  // The defaults differ from what the first stored row holds (7, 3, a time, -15), so a column the
  // scan left out would show.
  std::int64_t UID = 0;
  std::int64_t TID = 0;
  std::string Time;
  std::int64_t PointsGained = 0;
};

TEST(Statement, ExecBindsInOrderAndQueryRowScansItBack) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema);
  pool p(path);

  auto insert = p.prepare("INSERT INTO history (uid, taskid, time, pointsGained) VALUES (?,?,?,?)");
  ASSERT_TRUE(insert) << insert.error().message;
  const std::string time = "2024-03-01 18:30";
  auto done = insert->exec(std::int64_t{7}, std::int64_t{3}, time, std::int64_t{-15});
  ASSERT_TRUE(done) << done.error().message;
  // The same statement runs again with other argument types: a plain int, an empty view and the
  // largest 64-bit integer, which would not come back exact if it passed through a double.
  done = insert->exec(std::int64_t{8}, 4, std::string_view(""), INT64_MAX);
  ASSERT_TRUE(done) << done.error().message;

  auto select = p.prepare("SELECT * FROM history WHERE uid=?");
  ASSERT_TRUE(select);
  history_row row;
  // `SELECT *` gives the columns in the table's order, so the targets have to be listed in that
  // order too.
  auto scanned =
      select->query_row(std::int64_t{7}).scan(row.UID, row.TID, row.Time, row.PointsGained);
  ASSERT_TRUE(scanned) << scanned.error().message;
  EXPECT_EQ(row.UID, 7);
  EXPECT_EQ(row.TID, 3);
  EXPECT_EQ(row.Time, "2024-03-01 18:30");
  EXPECT_EQ(row.PointsGained, -15);

  // The empty text went in as text, not as NULL, so it scans.
  history_row second;
  scanned = select->query_row(std::int64_t{8})
                .scan(second.UID, second.TID, second.Time, second.PointsGained);
  ASSERT_TRUE(scanned) << scanned.error().message;
  EXPECT_EQ(second.Time, "");
  EXPECT_EQ(second.PointsGained, INT64_MAX);
  // An empty `second.Time` is also the field's default, so SQLite itself is asked which type it
  // stored.
  auto kind = p.prepare("SELECT typeof(time) FROM history WHERE uid=8");
  ASSERT_TRUE(kind);
  std::string type;
  ASSERT_TRUE(kind->query_row().scan(type));
  EXPECT_EQ(type, "text");

  // One connection served all of it, one statement at a time.
  EXPECT_EQ(p.state().open, 1u);
  // `insert`, `select` and `kind` are all still alive here, yet the only connection is idle: a
  // statement holds none between runs.
  EXPECT_EQ(p.state().idle, std::vector<std::uint64_t>{1});
}

TEST(Statement, FailuresAreSQLitesMessageAndWriteNothing) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema + "INSERT INTO activities (name, points) VALUES ('Run', 10);");
  pool p(path);

  // An unknown table or column already fails in prepare(), before there is a statement to run.
  auto missing_table = p.prepare("SELECT * FROM x");
  ASSERT_FALSE(missing_table);
  EXPECT_EQ(missing_table.error().message, "no such table: x");

  auto missing_column = p.prepare("INSERT INTO activities (name, pts) VALUES (?,?)");
  ASSERT_FALSE(missing_column);
  EXPECT_EQ(missing_column.error().message, "table activities has no column named pts");

  auto insert = p.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
  ASSERT_TRUE(insert);
  struct test_case {
    const char* name;
    db_result<void> outcome;
    int code;
    std::string_view message;
  };
  // The three exec() calls run in order while this array is built; the loop only looks at their
  // results. The row count after it therefore covers all three failures, and the one row is the
  // 'Run' laid out at the start.
  const test_case cases[] = {
      {"constraint", insert->exec("Run", 5), SQLITE_CONSTRAINT,
       "UNIQUE constraint failed: activities.name"},
      {"too few values", insert->exec("Read"), SQLITE_RANGE,
       "the statement takes 2 parameters, 1 were given"},
      {"too many values", insert->exec("Read", 1, 2), SQLITE_RANGE,
       "the statement takes 2 parameters, 3 were given"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.outcome);
    EXPECT_EQ(c.outcome.error().code, c.code);
    EXPECT_EQ(c.outcome.error().message, c.message);
  }
  EXPECT_EQ(count_rows(p, "activities"), 1);
  // A failed statement left no lock behind: a write still goes through.
  ASSERT_TRUE(insert->exec("Read", 5));
  EXPECT_EQ(count_rows(p, "activities"), 2);
}

TEST(Statement, IsPreparedAgainOnAnotherConnection) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema);
  pool p(path);
  auto insert = p.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
  ASSERT_TRUE(insert);
  {
    auto busy = p.acquire();  // the connection it was prepared on is taken
    ASSERT_TRUE(busy);
    auto done = insert->exec("Run", 1);
    ASSERT_TRUE(done) << done.error().message;
    // The second connection was opened for exec() and is already back. `busy` goes back after it,
    // at the end of this scope, which makes the first connection the newest idle one.
    EXPECT_EQ(p.state().open, 2u);
  }
  ASSERT_TRUE(insert->exec("Read", 2));  // on the first connection again, the newest idle
  EXPECT_EQ(count_rows(p, "activities"), 2);
}

TEST(Statement, OutlivesTheConnectionItWasPreparedOn) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema);
  pool p(path);
  auto insert = p.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
  ASSERT_TRUE(insert);
  {
    // The first lease gets the idle connection that prepare() left. With that one in use, the
    // other two have to open their own, so three are open at once.
    auto one = p.acquire();
    auto two = p.acquire();
    auto three = p.acquire();
    ASSERT_TRUE(one && two && three);
    two->release();
    three->release();
    // `one`, on which the statement was prepared, comes back to a full pool and is closed.
  }
  // Three were open and one was closed, so two remain, neither of which has seen the statement.
  // The exec() below has to prepare it from its text.
  EXPECT_EQ(p.state().open, 2u);
  auto done = insert->exec("Run", 1);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(count_rows(p, "activities"), 1);
}

TEST(Statement, RunsFromItsConnectionsCacheAndLeavesNothingRunningThere) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema + "INSERT INTO activities (name, points) VALUES ('Run', 1), ('Swim', 2);");
  pool p(path);
  // Three texts run on the one connection in this test: this insert, the select by points and the
  // full listing. They account for the three statements counted at the end.
  auto insert = p.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
  ASSERT_TRUE(insert);
  for (const char* name : {"Read", "Walk", "Cook"}) {
    ASSERT_TRUE(insert->exec(name, 3));
  }
  auto select = p.prepare("SELECT name FROM activities WHERE points = ?");
  ASSERT_TRUE(select);
  {
    // Read, Walk and Cook all have 3 points, so several rows match. Dropping the result unread
    // must still leave the statement reset.
    auto unscanned = select->query_row(3);  // given back without a scan
  }
  auto list = p.query("SELECT * FROM activities");
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->next());
  // One of five rows has been read, so the statement is stopped partway unless release() resets
  // it.
  list->release();  // in the middle of the rows

  // Statements are counted per connection, so the count below covers them all only if there is a
  // single connection, which acquire() then hands out.
  ASSERT_EQ(p.state().open, 1u);
  auto lease = p.acquire();
  ASSERT_TRUE(lease);
  const test_support::statements_count on = test_support::statements_on(lease->handle());
  EXPECT_EQ(on.all, 3);  // one of each text, however often it ran
  EXPECT_EQ(on.running, 0);
  lease->release();
  // Nothing holds a lock: another connection may write at once.
  auto other = open_connection(path);
  ASSERT_TRUE(other);
  EXPECT_TRUE(exec_script(other->get(), "BEGIN IMMEDIATE; DELETE FROM activities; COMMIT;"));
  // This count goes through the pool, so it also shows that no unfinished read keeps the pool's
  // connection on the rows from before the delete.
  EXPECT_EQ(count_rows(p, "activities"), 0);
}

TEST(Statement, ReleasedStatementRefusesToRun) {
  scratch_dir dir;
  pool p(dir.file("data.db"));
  // `SELECT 1` reads no table, so this test lays out no schema.
  auto stmt = p.prepare("SELECT 1");
  ASSERT_TRUE(stmt);
  stmt->release();
  // A second release() is allowed and changes nothing.
  stmt->release();
  auto done = stmt->exec();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, misuse_code);
  std::int64_t v = 0;
  // query_row() returns no result of its own to test, so its refusal comes out of scan().
  auto row = stmt->query_row().scan(v);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().code, misuse_code);
}

TEST(StatementQuery, BindsItsValuesAndGivesTheRows) {
  scratch_dir dir;
  const std::string path = dir.file("t.db");
  lay_out(path,
          "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
          "INSERT INTO items (name) VALUES ('first'), ('second'), ('third');");
  pool p(path);
  auto select = p.prepare("SELECT id, name FROM items WHERE id > ? ORDER BY id");
  ASSERT_TRUE(select) << select.error().message;
  // The ids are assigned as 1, 2 and 3, so `id > 1` leaves the second and third rows.
  auto rows = select->query(1);
  ASSERT_TRUE(rows) << rows.error().message;
  std::vector<std::string> names;
  while (rows->next()) {
    std::int64_t id = 0;
    std::string name;
    ASSERT_TRUE(rows->scan(id, name));
    names.push_back(name);
  }
  // The loop stops at the first false next(); status() then tells whether that was the end of the
  // rows or a failure.
  ASSERT_TRUE(rows->status());
  EXPECT_EQ(names, (std::vector<std::string>{"second", "third"}));
  EXPECT_FALSE(select->query()) << "one value per \"?\"";

  auto insert = p.prepare("INSERT INTO items (name) VALUES (?)");
  ASSERT_TRUE(insert) << insert.error().message;
  // One value is given for one "?", so the refusal is about running an INSERT as a query, not
  // about the number of values.
  auto refused = insert->query("x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, misuse_code);
  EXPECT_EQ(count_in(path, "items"), 3);
}

}  // namespace
}  // namespace storage
