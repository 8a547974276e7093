#include "household/tables.h"

#include <string_view>

namespace household {

bool names_missing_household_table(const storage::db_error& failure) {
  // SQLite's text for a statement that names a table the file does not have.
  return failure.code == SQLITE_ERROR &&
         std::string_view(failure.message).starts_with("no such table: household_");
}

}  // namespace household
