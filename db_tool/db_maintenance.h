#pragma once

// Looking after a database: a consistent copy, and a check of what the service and the tool need.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "db_tool/db_access.h"
#include "db_tool/db_file.h"

namespace db_tool {

// Copies the database at `path` to `dest` through SQLite's online backup, in one step that reads
// one snapshot, so the copy is consistent while the service writes (in WAL mode it does not hold
// the writers up). `dest` must not exist; it appears only when the copy is complete and passes
// the integrity check, with mode 0600. Missing folders of `dest` are made (mode 0700). The source
// is opened read-only and may be any database the service reads.
[[nodiscard]] result<void> backup(const std::filesystem::path& path,
                                  const std::filesystem::path& dest);

// What `check` found.
//   ready            sound, ours, at the current version, no plain-text password
//   upgrade_advised  sound and read by the service, but `upgrade` would add what the tool and the
//                    household layer need, or hash plain-text passwords
//   unusable         missing, unreadable, foreign, damaged, or without the tables the service reads
enum class verdict { ready, upgrade_advised, unusable };
struct check_report {
  verdict outcome = verdict::unusable;
  std::string summary;               // one line that says it all, beginning with the path
  std::vector<std::string> details;  // what was found, one line each
};
// Checks the file's integrity, the tables the service reads, its schema version and its
// passwords; opens it read-only and changes nothing.
[[nodiscard]] check_report check(const std::filesystem::path& path);

// The users, and those of them whose stored password is plain text (not a hash the service
// verifies).
struct password_count {
  std::size_t users = 0;
  std::size_t plain = 0;
};
[[nodiscard]] result<password_count> count_passwords(sqlite3* conn);

}  // namespace db_tool
