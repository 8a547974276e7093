#pragma once

// Bringing an existing database to the current schema version (db_schema.h), and hashing the
// plain-text passwords of a database made before the tool stored hashes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db_tool/db_access.h"

namespace db_tool {

struct upgrade_report {
  std::int64_t from = 0;  // the version found (0 for a file that is not yet ours)
  std::int64_t to = 0;    // the version now
  std::optional<std::filesystem::path> backup;  // the copy taken first, when anything changed
  std::vector<std::string> added;               // what each step added
  std::size_t hashed = 0;                       // plain-text passwords replaced by their hashes
  std::size_t plain_left = 0;                   // plain-text passwords left as they are
  std::string journal_mode;                     // after the upgrade of a file that was not ours
};

// Upgrades the database at `path`, ours or one the service reads, to current_version, and with
// `hash_passwords` replaces every plain-text password by its hash (the user signs in with the
// same password). Before it changes anything it copies the file through SQLite's backup to
// backup_name(path, from, now) beside it (mode 0600), and it refuses a file that fails its
// integrity check. Everything is one transaction, so a failure leaves the file as it was. A file
// at the current version with nothing to hash is left as it is, without a backup.
[[nodiscard]] result<upgrade_report> upgrade(const std::filesystem::path& path, bool hash_passwords,
                                             std::chrono::system_clock::time_point now);

// "data.db.before-upgrade-0-20270102-030405": the path with the version upgraded from and the
// local time.
[[nodiscard]] std::filesystem::path backup_name(const std::filesystem::path& path,
                                                std::int64_t from,
                                                std::chrono::system_clock::time_point now);

}  // namespace db_tool
