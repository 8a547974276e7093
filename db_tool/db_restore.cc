#include "db_tool/db_restore.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "db_tool/db_maintenance.h"
#include "db_tool/field_rules.h"

namespace db_tool {
namespace {

namespace fs = std::filesystem;

// Refuses a source that is not a sound database of ours, saying what `check` found first. A
// source the service could read but that an upgrade would change is refused too: restoring it
// would take the live file back to an older schema.
result<void> refuse_unsound(const fs::path& source) {
  const check_report report = check(source);
  if (report.outcome == verdict::ready) {
    return {};
  }
  std::string message =
      in_quotes(source.string()) + " fails its check, so nothing was restored: " + report.summary;
  if (report.outcome == verdict::upgrade_advised) {
    message += " (upgrade a copy of it first)";
  } else if (!report.details.empty()) {
    message += ": " + report.details.front();
    if (report.details.size() > 1) {
      message += " (the check command lists the others)";
    }
  }
  return refusal(std::move(message));
}

}  // namespace

result<void> restore(const fs::path& path, const fs::path& source) {
  std::error_code ec;
  if (fs::equivalent(path, source, ec)) {
    return refusal(in_quotes(source.string()) + " is the database itself; give a backup");
  }
  if (auto sound = refuse_unsound(source); !sound) {
    return sound;
  }
  if (inspect(path) == file_kind::missing) {
    // Nothing to write into (a machine set up anew): the copy a backup makes, private and
    // complete before it appears.
    return backup(source, path);
  }
  auto target = open_database(path, access::write);
  if (!target) {
    return target.error();
  }
  // Opened as the check opened it. A connection for reading only would leave the -wal and -shm
  // files it needs beside the backup, since only a writer may remove them when it closes; SQLite
  // writes nothing else into a sound file that it only reads from.
  auto from = open_existing(source);
  if (!from) {
    return from.error();
  }
  sqlite3* to = target->conn.get();
  // The copy needs the writers' lock on the live file. The service's writers take it one after
  // another with short waits; SQLite's own schedule, sleeping up to 100 ms between tries, would
  // miss every gap between them, so the copy retries as often as they do, for longer.
  storage::lock_wait wait;
  wait.deadline = std::chrono::steady_clock::now() + restore_lock_limit;
  storage::set_lock_wait(to, &wait);
  sqlite3_backup* copy = sqlite3_backup_init(to, "main", from->get(), "main");
  if (copy == nullptr) {
    return with_context("cannot start the restore", storage::error_of(to, sqlite3_errcode(to)));
  }
  // All pages in one step, so one write transaction: the service sees the old contents or the
  // new, never a mixture, and its next write goes into the new.
  const int stepped = sqlite3_backup_step(copy, -1);
  const int finished = sqlite3_backup_finish(copy);
  if (stepped == SQLITE_BUSY || stepped == SQLITE_LOCKED) {
    return refusal(in_quotes(path.string()) + " was kept busy for " +
                   std::to_string(restore_lock_limit.count()) +
                   " s by other writers; nothing was restored, try again");
  }
  if (stepped != SQLITE_DONE) {
    return with_context("the restore failed, and " + in_quotes(path.string()) + " is as it was",
                        storage::error_of(to, finished != SQLITE_OK ? finished : stepped));
  }
  if (auto closed = close_checked(std::move(*from), source); !closed) {
    return closed;
  }
  return close_checked(std::move(target->conn), path);
}

result<checkpoint_outcome> checkpoint(const fs::path& path) {
  auto db = open_database(path, access::write);
  if (!db) {
    return db.error();
  }
  checkpoint_outcome outcome;
  bool busy = false;
  // Each gives one row: whether it was kept from finishing, the log's pages, the pages copied
  // (-1 for both counts when the file is not in WAL mode). TRUNCATE reports the log it leaves,
  // which is none, so a first, passive, pass counts what there is.
  for (const char* sql : {"PRAGMA wal_checkpoint(PASSIVE)", "PRAGMA wal_checkpoint(TRUNCATE)"}) {
    auto read = for_each_row(db->conn.get(), sql, {}, [&](sqlite3_stmt* s) {
      busy = integer_at(s, 0) != 0;
      outcome.log_pages = std::max(outcome.log_pages, static_cast<int>(integer_at(s, 1)));
    });
    if (!read) {
      return with_context("cannot fold the log into " + in_quotes(path.string()), read.error());
    }
  }
  outcome.log_emptied = !busy;
  if (auto closed = close_checked(std::move(db->conn), path); !closed) {
    return closed.error();
  }
  return outcome;
}

}  // namespace db_tool
