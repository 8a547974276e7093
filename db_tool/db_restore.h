#pragma once

// Putting a backup back into the live database file, and folding the file's write-ahead log back
// into it, both safe while the service runs.
//
// The file is never replaced or removed, nor are its -wal and -shm companions: SQLite names those
// after the path, so a file moved in under a running service (or a log deleted beside a stopped
// one) pairs a log with a file it does not belong to, which loses committed writes or corrupts
// the file. Both operations here write through SQLite into the file at the path, so the service
// sees them as ordinary writes of another process.

#include <chrono>
#include <filesystem>

#include "db_tool/db_access.h"

namespace db_tool {

inline constexpr std::chrono::seconds restore_lock_limit{30};

// Copies the database `source` into the database of ours at `path`, replacing every page of it,
// through SQLite's online backup in one write transaction: the service's readers see the old
// contents or the new, its writers wait for the lock (as they wait for any other writer) and
// then write into the restored contents. `source` is checked first (integrity and the tables the
// service reads, as `check` does) and refused when anything is wrong, and so is a source that is
// the same file as `path`; a refusal leaves `path` as it was. `source` is only read, and no log
// file is left beside it. The file keeps its inode, owner and mode; a missing `path` is made as
// `backup` makes a copy (mode 0600, refused beside left-over log files). Waits up to
// restore_lock_limit for the writers' lock on `path`: under load the service's writers take it
// one after another, and the copy needs it in a gap between two of them.
[[nodiscard]] result<void> restore(const std::filesystem::path& path,
                                   const std::filesystem::path& source);

// What a checkpoint did: the pages the log held, and whether the log is now empty (false when
// another connection kept reading or writing meanwhile, which cannot happen once the service has
// stopped).
struct checkpoint_outcome {
  int log_pages = 0;
  bool log_emptied = false;
};
// Copies every commit in the write-ahead log of the database of ours at `path` into the file and
// empties the log (PRAGMA wal_checkpoint(TRUNCATE)), so that the file on its own holds every
// commit. A file not in WAL mode has no log: nothing to do. Waits up to 5 s for the service.
[[nodiscard]] result<checkpoint_outcome> checkpoint(const std::filesystem::path& path);

}  // namespace db_tool
