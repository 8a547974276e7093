/*
 * Checks both forms of checkErr, first on outcomes built by hand and then on queries against a
 * scratch database, where the pool's counts also show what became of the connections.
 */
#include "records/check.h"

#include <string>

#include <gtest/gtest.h>

#include "storage/pool.h"
#include "test_support/scratch_db.h"

namespace records {
namespace {

TEST(CheckErr, ReturnsOnSuccessAndThrowsTheMessageOnError) {
  EXPECT_NO_THROW(checkErr(storage::db_result<void>{}));
  EXPECT_EQ(checkErr(storage::db_result<std::string>("value")), "value");

  // Caught by hand because the message is compared too; ADD_FAILURE covers the path where nothing
  // is thrown.
  try {
    checkErr(storage::db_result<void>(storage::db_error{SQLITE_BUSY, "database is locked"}));
    ADD_FAILURE() << "no throw";
  } catch (const server::layers::handler_failure& failure) {
    EXPECT_STREQ(failure.what(), "database is locked");
  }
  try {
    (void)checkErr(storage::db_result<int>(storage::db_error{SQLITE_ERROR, "no such table: x"}));
    ADD_FAILURE() << "no throw";
  } catch (const server::layers::handler_failure& failure) {
    EXPECT_STREQ(failure.what(), "no such table: x");
  }
}

TEST(CheckErr, PassesTheRowsOfAQueryAndRaisesAFailedOne) {
  test_support::scratch_dir dir;
  const std::string path = dir.file("data.db");
  test_support::lay_out(path, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (4);");
  storage::pool p(path);

  auto list = checkErr(p.query("SELECT v FROM t"));
  ASSERT_TRUE(list.next());
  std::int64_t v = 0;
  ASSERT_TRUE(list.scan(v));
  EXPECT_EQ(v, 4);
  EXPECT_FALSE(list.next());
  // The rows have ended by now, and the status confirms that they ended without an error.
  EXPECT_NO_THROW(checkErr(list.status()));

  EXPECT_THROW((void)checkErr(p.query("SELECT * FROM x")), server::layers::handler_failure);
  // The failed query gave its connection back before the throw.
  EXPECT_EQ(p.state().open, 1u);
  // One open and one idle connection means that `list`, read to its end but still in scope, holds
  // none either.
  EXPECT_EQ(p.state().idle.size(), 1u);
}

}  // namespace
}  // namespace records
