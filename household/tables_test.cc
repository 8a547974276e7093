/*
 * Feeds hand-made errors to names_missing_household_table, with no database opened, to check that
 * code and message must both match.
 */
#include "household/tables.h"

#include <gtest/gtest.h>

namespace household {
namespace {

TEST(HouseholdTables, TellsAMissingHouseholdTableFromOtherFailures) {
  struct test_case {
    storage::db_error failure;
    bool missing;
  };
  // The message is matched from its first byte, so a name qualified with "main." does not count,
  // nor does the right text under SQLITE_BUSY.
  const test_case cases[] = {
      {{SQLITE_ERROR, "no such table: household_chores"}, true},
      {{SQLITE_ERROR, "no such table: household_sync"}, true},
      {{SQLITE_ERROR, "no such table: main.household_turns"}, false},
      {{SQLITE_ERROR, "no such table: history"}, false},
      {{SQLITE_ERROR, "no such table: users"}, false},
      {{SQLITE_ERROR, "no such column: household_x"}, false},
      {{SQLITE_BUSY, "no such table: household_chores"}, false},
      {{SQLITE_NOTADB, "file is not a database"}, false},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.failure.message);
    EXPECT_EQ(names_missing_household_table(c.failure), c.missing);
  }
}

}  // namespace
}  // namespace household
