#pragma once

// Dated backups in a folder of their own, of which the newest few are kept: what a nightly backup
// from cron needs, so that the folder does not grow without end.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "db_tool/db_access.h"

namespace db_tool {

// The name of the backup of `path` made at `when`: the file's stem, a dash, the time in UTC, and
// ".db", as "data-20261220T033000Z.db". Names of one stem sort as their times do.
[[nodiscard]] std::string dated_backup_name(const std::filesystem::path& path,
                                            std::chrono::system_clock::time_point when);

// Whether `name` is a name that dated_backup_name gives for `path` at some time.
[[nodiscard]] bool is_dated_backup_name(const std::filesystem::path& path, const std::string& name);

// Removes from `folder` the dated backups of `path` beyond the newest `keep`, each with any log
// files beside it; leaves every other file alone. Gives the paths removed, oldest first.
[[nodiscard]] result<std::vector<std::filesystem::path>> prune_backups(
    const std::filesystem::path& folder, const std::filesystem::path& path, std::size_t keep);

}  // namespace db_tool
