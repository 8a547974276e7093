/*
 * Answers from SQLite's own check and from stat(2), with a fixed result when the question fails:
 * not moved, or no file.
 */
#include "storage/file_identity.h"

#include <sys/stat.h>

namespace storage {

bool file_has_moved(sqlite3* conn) noexcept {
  int moved = 0;
  if (sqlite3_file_control(conn, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) {
    return false;
  }
  return moved != 0;
}

file_id file_at(const std::string& path) noexcept {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return {};
  }
  // The true sets exists, so a file that was found differs from the default file_id even before
  // its numbers are compared.
  return file_id{info.st_dev, info.st_ino, true};
}

file_id file_opened(sqlite3* conn, const file_id& before_open) noexcept {
  return file_has_moved(conn) ? file_id{} : before_open;
}

db_error moved_while_writing() {
  return db_error{SQLITE_READONLY,
                  "the database file was moved or deleted while the statement wrote to it"};
}

}  // namespace storage
