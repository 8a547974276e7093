/*
 * Makes a verified copy of a database and judges whether one is fit for use. The copy is built
 * under a temporary name and gets its final name only after it has passed its own integrity check
 * and been closed. The judgement goes from the gravest findings to the mildest: damage or an
 * unreadable layout ends it at once, while lesser lacks are gathered into a list that closes with
 * the command to run. Both open the database they are given for reading only.
 */
#include "db_tool/db_maintenance.h"

#include <string_view>
#include <utility>

#include "db_tool/field_rules.h"
#include "db_tool/passwords.h"

namespace db_tool {
namespace {

namespace fs = std::filesystem;

std::string count_text(std::size_t n, std::string_view one, std::string_view many) {
  return count_of(static_cast<std::int64_t>(n), one, many);
}

}  // namespace

result<void> backup(const fs::path& path, const fs::path& dest) {
  auto source = open_database(path, access::read);
  if (!source) {
    return source.error();
  }
  // Passing an error_code keeps these filesystem queries from throwing.
  std::error_code ec;
  if (fs::is_directory(dest, ec)) {
    return refusal(in_quotes(dest.string()) +
                   " is a folder; give the name of the new file, such as " +
                   in_quotes((dest / "data.db").string()));
  }
  // symlink_status looks at the link itself, so a symbolic link whose target is missing counts as
  // existing too and is not replaced.
  if (fs::exists(fs::symlink_status(dest, ec))) {
    return refusal(in_quotes(dest.string()) + " exists; a backup never replaces a file");
  }
  // SQLite finds a log by the database's name, so an old one beside dest would be taken for the
  // new copy's own.
  if (auto clean = refuse_leftover_logs(dest); !clean) {
    return clean;
  }
  auto started = start_file_beside(dest);
  if (!started) {
    return started.error();
  }
  const fs::path tmp = *started;
  // The lambda gives the failures of the copy a single exit, so the temporary file is removed in
  // one place, after the target connection has gone out of scope.
  auto copied = [&]() -> result<void> {
    auto target = open_existing(tmp);
    if (!target) {
      return target.error();
    }
    sqlite3* to = target->get();
    sqlite3_backup* copy = sqlite3_backup_init(to, "main", source->conn.get(), "main");
    // SQLite records a failed start on the destination connection, so the error is read from there
    // and not from the source.
    if (copy == nullptr) {
      return with_context("cannot start the backup", storage::error_of(to, sqlite3_errcode(to)));
    }
    // All pages in one step: the source is read in one transaction, so the copy is one snapshot
    // of it, whatever the service commits meanwhile.
    const int stepped = sqlite3_backup_step(copy, -1);
    // The finish call is needed even after a failed step, since it releases the backup and its
    // hold on the target. It returns SQLITE_OK when the step only met a busy or locked database,
    // which is why the message then falls back to the step's own code.
    const int finished = sqlite3_backup_finish(copy);
    if (stepped != SQLITE_DONE) {
      return with_context("the backup failed",
                          storage::error_of(to, finished != SQLITE_OK ? finished : stepped));
    }
    auto verdict = first_text(to, "PRAGMA integrity_check", {});
    if (!verdict) {
      return verdict.error();
    }
    // An answer without any text also differs from "ok", so it counts as a failed check.
    if (*verdict != "ok") {
      return refusal("the copy fails the integrity check: " + verdict->value_or(""));
    }
    // The connection is closed before the file is moved, and an error on closing fails the backup
    // like any other.
    return close_checked(std::move(*target), tmp);
  }();
  if (!copied) {
    remove_quietly(tmp);
    return copied;
  }
  return move_into_place(tmp, dest, false);
}

check_report check(const fs::path& path) {
  const std::string p = path.string();
  auto unusable = [&](std::string summary, std::vector<std::string> details = {}) {
    return check_report{verdict::unusable, std::move(summary), std::move(details)};
  };
  auto db = open_database(path, access::read);
  if (!db) {
    return unusable(db.error().message);
  }
  sqlite3* c = db->conn.get();
  const database_facts& facts = db->facts;
  std::vector<std::string> problems;
  auto integrity = for_each_row(c, "PRAGMA integrity_check", {}, [&](sqlite3_stmt* s) {
    if (std::string line = text_at(s, 0); line != "ok") {
      problems.push_back("integrity: " + line);
    }
  });
  // This is the case where the check itself could not run to its end, as opposed to one that ran
  // and reported problems.
  if (!integrity) {
    return unusable(in_quotes(p) + " is damaged (" + explain(path, integrity.error()).message +
                    "); restore it from a backup (see Backup and restore in README.md)");
  }
  for (const std::string& problem : facts.layout_problems) {
    problems.push_back("schema: " + problem);
  }
  if (!problems.empty()) {
    // Integrity problems were added before the schema ones, so looking at the first entry is
    // enough to tell whether there are any.
    const bool damaged = problems.front().starts_with("integrity:");
    std::string summary = p + ": " + count_text(problems.size(), "problem", "problems") +
                          (damaged ? "; the file is damaged: restore it from a backup (see Backup "
                                     "and restore in README.md)"
                                   : "; the service cannot read its tables");
    return unusable(std::move(summary), std::move(problems));
  }
  // The summary vouches for integrity and tables only, because this returns before the household
  // tables and passwords are looked at.
  if (facts.version > current_version) {
    return {verdict::ready,
            p + ": ok (integrity and tables), at schema version " + std::to_string(facts.version) +
                ", newer than this tool knows (" + std::to_string(current_version) + ")",
            {}};
  }
  std::vector<std::string> lacks;
  if (facts.kind == database_kind::serviceable) {
    lacks.push_back("no application id: the tool's mark on a database it looks after");
  }
  if (facts.version < current_version) {
    lacks.push_back("schema version " + std::to_string(facts.version) + " (user_version); this " +
                    "tool makes version " + std::to_string(current_version));
  }
  if (!facts.missing_household_tables.empty()) {
    std::string names;
    for (const std::string& t : facts.missing_household_tables) {
      names += (names.empty() ? "" : ", ") + t;
    }
    lacks.push_back("no household tables (" + names + "): repeating chores and turns need them");
  }
  auto passwords = count_passwords(c);
  if (!passwords) {
    return unusable(explain(path, passwords.error()).message);
  }
  if (passwords->plain > 0) {
    lacks.push_back(std::to_string(passwords->plain) + " of " +
                    count_text(passwords->users, "user has", "users have") +
                    " a plain-text password: the service accepts it, but anyone who can read "
                    "the file reads it");
  }
  if (lacks.empty()) {
    return {verdict::ready,
            p + ": ok (integrity, tables, schema version " + std::to_string(facts.version) + ")",
            {}};
  }
  const bool schema_work = facts.version < current_version || facts.kind != database_kind::ours;
  // For a file of ours at the current version with plain-text passwords, the command ends in
  // --hash-passwords and no backup is mentioned.
  lacks.push_back(std::string("add what it lacks with: ") + program_name() + " upgrade " + p +
                  (passwords->plain > 0 ? " --hash-passwords" : "") +
                  (schema_work ? " (it takes a backup first)" : ""));
  return {verdict::upgrade_advised,
          p + ": the service reads it, but it " +
              (schema_work ? "needs an upgrade" : "has plain-text passwords"),
          std::move(lacks)};
}

// Reads each stored password and counts as plain whatever is_password_hash does not accept. An
// empty table gives two zeros; if reading fails midway, the partial counts are dropped and the
// error is returned.
result<password_count> count_passwords(sqlite3* conn) {
  password_count count;
  auto read = for_each_row(conn, "SELECT password FROM users", {}, [&](sqlite3_stmt* s) {
    ++count.users;
    if (!is_password_hash(text_at(s, 0))) {
      ++count.plain;
    }
  });
  if (!read) {
    return read.error();
  }
  return count;
}

}  // namespace db_tool
