/*
 * Finds the database file through its connection and measures the room left on its file system.
 */
#include "storage/log_room.h"

#include <sys/statvfs.h>

namespace storage {

bool short_of_room(sqlite3* conn) noexcept {
  const char* path = sqlite3_db_filename(conn, "main");
  if (path == nullptr || *path == '\0') {
    return false;  // in memory, or a temporary file
  }
  struct statvfs room {};
  if (statvfs(path, &room) != 0) {
    return false;
  }
  // Free blocks times block size: 4096 blocks of 4096 bytes make exactly 16 MiB, which is not yet
  // short.
  return std::uint64_t{room.f_bavail} * room.f_frsize < short_room_bytes;
}

}  // namespace storage
