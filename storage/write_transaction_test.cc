/*
 * Runs write transactions on a pool and checks which rows are in the file once they have ended.
 * Counts taken by path use a connection outside the transaction, so they see committed rows only.
 * A transaction keeps its connection and the writers' turn until it is destroyed, so a test that
 * writes through the pool afterwards first closes the scope that holds it.
 */
#include "storage/write_transaction.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/pool.h"
#include "test_support/scratch_db.h"

namespace storage {
namespace {

using test_support::count_in;
using test_support::lay_out;
using test_support::scratch_dir;

// Every test starts from this one row with id 1. The UNIQUE name lets a second 'first' be refused.
const char* const schema =
    "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
    "INSERT INTO items (name) VALUES ('first');";

TEST(WriteTransaction, CommitsItsStatementsTogether) {
  scratch_dir dir;
  const std::string path = dir.file("t.db");
  lay_out(path, schema);
  pool p(path);
  auto tx = write_transaction::begin(p);
  ASSERT_TRUE(tx) << tx.error().message;
  ASSERT_TRUE(tx->exec("INSERT INTO items (name) VALUES (?)", "a"));
  ASSERT_TRUE(tx->exec("INSERT INTO items (id, name) VALUES (?, ?)", 10, "b"));
  EXPECT_EQ(count_in(path, "items"), 1) << "another connection sees nothing before the commit";
  ASSERT_TRUE(tx->commit());
  // The laid-out row and the two inserts make 3.
  EXPECT_EQ(count_in(path, "items"), 3);
}

TEST(WriteTransaction, RollsBackWhateverEndsItWithoutACommit) {
  struct test_case {
    const char* name;
    const char* second;  // the statement after a good insert
  };
  const test_case cases[] = {
      {"ended after good statements", "INSERT INTO items (name) VALUES ('c')"},
      {"a statement the table refuses", "INSERT INTO items (name) VALUES ('first')"},
      {"a statement that cannot be prepared", "INSERT INTO nowhere VALUES (1)"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own file, so its count starts again from 1.
    scratch_dir dir;
    const std::string path = dir.file("t.db");
    lay_out(path, schema);
    pool p(path);
    {
      auto tx = write_transaction::begin(p);
      ASSERT_TRUE(tx) << tx.error().message;
      // This row is what the rollback has to remove. A refused statement undoes only its own
      // changes and leaves the transaction open with 'b' in it, so the destructor's ROLLBACK
      // brings the count back to 1.
      ASSERT_TRUE(tx->exec("INSERT INTO items (name) VALUES ('b')"));
      (void)tx->exec(c.second);
    }
    EXPECT_EQ(count_in(path, "items"), 1);
    // The connection came back out of its transaction: the pool's next write commits by itself.
    auto insert = p.prepare("INSERT INTO items (name) VALUES ('after')");
    ASSERT_TRUE(insert) << insert.error().message;
    ASSERT_TRUE(insert->exec());
    // Counted from outside the pool: had the connection stayed in its old transaction, 'after'
    // would not be visible here.
    EXPECT_EQ(count_in(path, "items"), 2);
    EXPECT_EQ(p.state().open, p.state().idle.size()) << "every connection is back";
  }
}

TEST(WriteTransaction, ReadsAnIntegerAndTellsAMissingRow) {
  scratch_dir dir;
  const std::string path = dir.file("t.db");
  lay_out(path, schema);
  pool p(path);
  auto tx = write_transaction::begin(p);
  ASSERT_TRUE(tx) << tx.error().message;
  auto found = tx->query_integer("SELECT count(*) FROM items WHERE name = ?", "first");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, 1);
  // The query itself succeeds but its first step is already the end, which is reported as
  // no_row_code and not as a value of 0.
  auto none = tx->query_integer("SELECT id FROM items WHERE name = ?", "nobody");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, no_row_code);
  auto text = tx->query_integer("SELECT name FROM items");
  EXPECT_FALSE(text) << "a text that is not a number does not convert";
  // This fails while the statement is prepared, before anything is bound. The failed calls above
  // did not end the transaction, so the error is SQLite's own and not misuse_code.
  auto missing = tx->query_integer("SELECT count(*) FROM nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no such table: nowhere");
}

TEST(WriteTransaction, RefusesStatementsOnceCommitted) {
  scratch_dir dir;
  const std::string path = dir.file("t.db");
  lay_out(path, schema);
  pool p(path);
  auto tx = write_transaction::begin(p);
  ASSERT_TRUE(tx) << tx.error().message;
  ASSERT_TRUE(tx->commit());
  // commit() has marked the transaction as ended, so exec() is refused before it asks the
  // connection for a statement, although `tx` still holds that connection.
  auto late = tx->exec("INSERT INTO items (name) VALUES ('late')");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, misuse_code);
  EXPECT_EQ(count_in(path, "items"), 1);
}

}  // namespace
}  // namespace storage
