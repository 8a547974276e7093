#pragma once

// Looking after a database of ours: a consistent copy, a check of what the service needs, and the
// roster that the page reads.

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
// the integrity check, with mode 0600. Missing folders of `dest` are made (mode 0700).
[[nodiscard]] result<void> backup(const std::filesystem::path& path,
                                  const std::filesystem::path& dest);

// Checks the integrity of the file and the tables the service reads (their columns, in order,
// with their types). Gives the problems found; none means the file is sound.
[[nodiscard]] result<std::vector<std::string>> check(const std::filesystem::path& path);

// Writes `dir`/roster.json, the users' numbers and names for the page, as a JSON array
// `[{"UID":1,"Name":"demo"},...]` sorted by number; never roles or hashes. Written under a
// temporary name and renamed into place, so a reader sees the old roster or the new one, with
// mode 0644 since the service serves it. Gives the number of users written. `dir` must exist.
[[nodiscard]] result<std::size_t> publish_roster(const std::filesystem::path& path,
                                                 const std::filesystem::path& dir);
// The roster's text for these users (in the order given).
[[nodiscard]] std::string roster_json(const std::vector<user_listing>& users);

}  // namespace db_tool
