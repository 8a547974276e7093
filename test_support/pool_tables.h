#pragma once

// For the pool's unit tests: the three tables they lay out, as the service's file has them, and a
// count of a table's rows read through the pool under test.

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "storage/pool.h"

namespace test_support {

inline const std::string schema =
    "CREATE TABLE activities (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, points INTEGER);"
    "CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER);"
    "CREATE TABLE users (name TEXT, password TEXT, uid INTEGER, role TEXT);";

// The number of rows of `table`, through a statement of `p`; -1, and a test failure, when the
// statement fails to prepare.
inline std::int64_t count_rows(storage::pool& p, std::string_view table) {
  auto stmt = p.prepare("SELECT count(*) FROM " + std::string(table));
  if (!stmt) {
    ADD_FAILURE() << stmt.error().message;
    return -1;
  }
  std::int64_t n = -1;
  auto scanned = stmt->query_row().scan(n);
  EXPECT_TRUE(scanned) << scanned.error().message;
  return n;
}

}  // namespace test_support
