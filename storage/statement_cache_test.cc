#include "storage/statement_cache.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/scratch_db.h"

namespace storage {
namespace {

using test_support::lay_out;
using test_support::scratch_dir;

// The statements that exist on `conn` now, kept or in use.
int statements_on(sqlite3* conn) { return test_support::statements_on(conn).all; }

struct cache_on_file {
  scratch_dir dir;
  std::string path = dir.file("data.db");
  connection_ptr conn;
  statement_cache cache;  // after the connection: finalized before it closes

  explicit cache_on_file(std::string_view schema) {
    lay_out(path, schema);
    auto opened = open_connection(path);
    if (!opened) {
      ADD_FAILURE() << opened.error().message;
      return;
    }
    conn = std::move(*opened);
  }
};

TEST(StatementCache, GivesAKeptStatementBackResetAndWithoutItsValues) {
  cache_on_file f("CREATE TABLE t (v TEXT);");
  ASSERT_TRUE(f.conn);
  auto first = f.cache.take(f.conn.get(), "SELECT ?");
  ASSERT_TRUE(first) << first.error().message;
  sqlite3_stmt* const handle = first->get();
  ASSERT_TRUE(bind(handle, 1, std::string_view("secret")));
  ASSERT_EQ(*step(handle), SQLITE_ROW);  // mid-statement when it is kept
  f.cache.keep(std::move(*first));

  auto again = f.cache.take(f.conn.get(), "SELECT ?");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), handle);  // not prepared a second time
  EXPECT_EQ(f.cache.size(), 0u);
  ASSERT_EQ(*step(again->get()), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_type(again->get(), 0), SQLITE_NULL);  // the value was cleared
  // Another text is prepared on its own, never served by the kept one.
  f.cache.keep(std::move(*again));
  auto other = f.cache.take(f.conn.get(), "SELECT ?, 1");
  ASSERT_TRUE(other);
  EXPECT_NE(other->get(), handle);
  EXPECT_EQ(f.cache.size(), 1u);
}

TEST(StatementCache, KeepsAtMostItsCapacityAndFinalizesTheOldest) {
  cache_on_file f("CREATE TABLE t (v TEXT);");
  ASSERT_TRUE(f.conn);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i <= statement_cache::capacity; ++i) {
    texts.push_back("SELECT " + std::to_string(i));
    auto stmt = f.cache.take(f.conn.get(), texts.back());
    ASSERT_TRUE(stmt) << stmt.error().message;
    f.cache.keep(std::move(*stmt));
  }
  EXPECT_EQ(f.cache.size(), statement_cache::capacity);
  EXPECT_EQ(statements_on(f.conn.get()), static_cast<int>(statement_cache::capacity));
  // The newest is still there; the oldest was finalized and is prepared anew.
  auto newest = f.cache.take(f.conn.get(), texts.back());
  ASSERT_TRUE(newest);
  EXPECT_EQ(f.cache.size(), statement_cache::capacity - 1);
  auto oldest = f.cache.take(f.conn.get(), texts.front());
  ASSERT_TRUE(oldest);
  EXPECT_EQ(f.cache.size(), statement_cache::capacity - 1);
  EXPECT_EQ(statements_on(f.conn.get()), static_cast<int>(statement_cache::capacity) + 1);
}

TEST(StatementCache, AKeptStatementFollowsASchemaChangedByAnotherConnection) {
  cache_on_file f("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);");
  ASSERT_TRUE(f.conn);
  auto stmt = f.cache.take(f.conn.get(), "SELECT * FROM t");
  ASSERT_TRUE(stmt);
  ASSERT_EQ(column_count(stmt->get()), 1);
  f.cache.keep(std::move(*stmt));

  test_support::lay_out(f.path, "ALTER TABLE t ADD COLUMN b TEXT;");  // from another connection
  auto kept = f.cache.take(f.conn.get(), "SELECT * FROM t");
  ASSERT_TRUE(kept);
  auto stepped = step(kept->get());
  ASSERT_TRUE(stepped) << stepped.error().message;
  EXPECT_EQ(*stepped, SQLITE_ROW);
  EXPECT_EQ(column_count(kept->get()), 2);  // the rows have the new shape, not the old one
}

TEST(StatementCache, ATextThatDoesNotPrepareIsAnErrorAndKeepsNothing) {
  cache_on_file f("CREATE TABLE t (a INTEGER);");
  ASSERT_TRUE(f.conn);
  auto bad = f.cache.take(f.conn.get(), "SELECT * FROM missing");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "no such table: missing");
  EXPECT_EQ(f.cache.size(), 0u);
  EXPECT_EQ(statements_on(f.conn.get()), 0);
}

}  // namespace
}  // namespace storage
