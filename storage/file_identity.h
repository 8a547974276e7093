#pragma once

// Whether the database file a connection has open is still the file at its path. A deployment
// replaces the database by renaming another file into place, and an operator may move or delete
// it; a connection opened before keeps the old file open, and whatever it wrote there would land
// in a file nobody reads again. So no statement runs on a connection whose file moved:
//   - a connection is checked each time it is leased for a statement: taken from the idle ones,
//     by comparing the file it opened with the file at the path, asked just before it is taken
//     (pool::acquire), so that the idle connections never wait out that call; passed on from
//     writer to writer, by asking SQLite (connection_lease::ready_unless_moved). One whose file
//     moved is closed, and the statement takes another or opens one to the file at the path;
//   - a wait for a lock held elsewhere gives up as soon as the file moved (the lock-wait handler
//     in sqlite.cc), rather than waiting out its time for a file that is no longer in use;
//   - a write that committed is checked after it ran (run_call in statement.h) and fails with
//     moved_while_writing() when its file moved meanwhile: for whoever reads the path the write
//     did not happen, and a handler answers a failed write as it answers any other.
// Pure functions of the file system and the connection; safe from any thread.

#include <sqlite3.h>
#include <sys/types.h>

#include <string>

#include "storage/sqlite.h"

namespace storage {

// Whether the file `conn` has open is no longer the one at its path: renamed, replaced or deleted
// since the connection opened it (SQLite compares the file's inode with the path's). A connection
// without a file, or a file system that cannot tell, counts as not moved. One stat(2) call.
[[nodiscard]] bool file_has_moved(sqlite3* conn) noexcept;

// A file by its device and inode, or none: what a path named at some moment.
struct file_id {
  dev_t device = 0;
  ino_t inode = 0;
  bool exists = false;
  bool operator==(const file_id&) const = default;
};

// The file at `path` now; none when there is no file there or the system cannot say. One stat(2)
// call.
[[nodiscard]] file_id file_at(const std::string& path) noexcept;

// The file `conn` has open, just opened from a path that named `before_open` when it was asked
// before the open: that file when SQLite confirms the connection's file is still the one at the
// path; none when the path names another file by now. Either way a connection never passes for
// one whose file did not move when it did: had the path changed between the asking and the open,
// the connection counts as moved the first time it is compared, and is closed once for nothing.
[[nodiscard]] file_id file_opened(sqlite3* conn, const file_id& before_open) noexcept;

// The failure of a write that committed into a file that moved while it ran: SQLITE_READONLY,
// since the file at the path was not written.
[[nodiscard]] db_error moved_while_writing();

}  // namespace storage
