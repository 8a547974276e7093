#pragma once

// Whether a database failure means that the household tables are missing: the database tool
// adds them (`scorekeeper-db upgrade`), the service never does. Statements are prepared anyway
// for every request (and kept in each connection's cache), so their failure is the check; no
// request asks the schema first.

#include "storage/sqlite.h"

namespace household {

// Whether `failure` is SQLite's "no such table" for one of the household tables.
[[nodiscard]] bool names_missing_household_table(const storage::db_error& failure);

}  // namespace household
