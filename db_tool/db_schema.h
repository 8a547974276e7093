#pragma once

// The schema versions of a database and the steps between them. Every change of the schema is a
// step here, made by `init` and `demo` for a new file and by `upgrade` for an existing one:
//   0 -> 1  our application id (a file made by hand or by an earlier program has the service's
//           tables already; schema.sql makes them for a new file)
//   1 -> 2  the household layer's tables (household_schema.sql)
// A step runs inside the caller's write transaction and ends by setting user_version to its
// version, so a file is always at exactly one version.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db_tool/db_access.h"

namespace db_tool {

struct schema_step {
  std::int64_t to = 0;    // the version the step makes (from the one below it)
  std::string_view adds;  // what it adds, as the upgrade reports it
  std::string_view sql;
};
// In order: the step to version n is element n - 1; the last makes current_version.
[[nodiscard]] const std::vector<schema_step>& schema_steps();

// Runs the steps from version `from` up to current_version on `conn`, inside the caller's
// transaction; gives what each step added.
[[nodiscard]] result<std::vector<std::string>> apply_steps(sqlite3* conn, std::int64_t from);

// The statements of a new file at version 1 (schema.sql); apply_steps(conn, 1) follows.
[[nodiscard]] std::string_view base_schema();

}  // namespace db_tool
