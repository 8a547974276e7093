#include "storage/file_identity.h"

namespace storage {

bool file_has_moved(sqlite3* conn) noexcept {
  int moved = 0;
  if (sqlite3_file_control(conn, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) {
    return false;
  }
  return moved != 0;
}

db_error moved_while_writing() {
  return db_error{SQLITE_READONLY,
                  "the database file was moved or deleted while the statement wrote to it"};
}

}  // namespace storage
