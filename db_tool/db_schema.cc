/*
 * Keeps the schema steps in one ordered list and runs those a database still lacks, raising
 * user_version after each.
 */
#include "db_tool/db_schema.h"

#include "db_tool/schema_sql.h"

namespace db_tool {

const std::vector<schema_step>& schema_steps() {
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const std::vector<schema_step> steps = {
      {1, "the application id (the tool's mark) and the schema version",
       "PRAGMA application_id = 1397441602;"},
      {2,
       "the household tables (household_chores, household_turns, household_sync, "
       "household_positions)",
       household_schema_sql},
  };
  return steps;
}

result<std::vector<std::string>> apply_steps(sqlite3* conn, std::int64_t from) {
  std::vector<std::string> added;
  for (const schema_step& step : schema_steps()) {
    // From version 1, step 1 is skipped (1 <= 1) and step 2 runs; from 2, nothing does and the
    // result is empty.
    if (step.to <= from) {
      continue;
    }
    if (auto made = storage::exec_script(conn, step.sql); !made) {
      return with_context("cannot add " + std::string(step.adds), made.error());
    }
    // A pragma takes no parameter; the number is ours.
    const std::string version = "PRAGMA user_version = " + std::to_string(step.to);
    if (auto set = storage::exec_script(conn, version); !set) {
      return set.error();
    }
    added.emplace_back(step.adds);
  }
  return added;
}

std::string_view base_schema() { return schema_sql; }

}  // namespace db_tool
