#include "db_tool/db_upgrade.h"

#include <ctime>
#include <utility>

#include "db_tool/db_maintenance.h"
#include "db_tool/db_schema.h"
#include "db_tool/passwords.h"

namespace db_tool {
namespace {

namespace fs = std::filesystem;

struct plain_password {
  std::int64_t uid = 0;
  std::string stored;
  std::string hash;
};

}  // namespace

fs::path backup_name(const fs::path& path, std::int64_t from,
                     std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return path.string() + ".before-upgrade-" + std::to_string(from) + "-" + stamp;
}

result<upgrade_report> upgrade(const fs::path& path, bool hash_passwords,
                               std::chrono::system_clock::time_point now) {
  auto db = open_database(path, access::upgrade);
  if (!db) {
    return db.error();
  }
  sqlite3* c = db->conn.get();
  upgrade_report report;
  // A file that is not ours counts from 0, whatever its user_version says: that number was not
  // set by this tool.
  report.from = db->facts.kind == database_kind::ours ? db->facts.version : 0;
  report.to = report.from;

  std::vector<plain_password> plain;
  auto read =
      for_each_row(c, "SELECT uid, password FROM users ORDER BY uid", {}, [&](sqlite3_stmt* s) {
        if (std::string stored = text_at(s, 1); !is_password_hash(stored)) {
          plain.push_back({integer_at(s, 0), std::move(stored), {}});
        }
      });
  if (!read) {
    return explain(path, read.error());
  }
  const bool steps_due = report.from < current_version;
  if (!steps_due && (!hash_passwords || plain.empty())) {
    report.plain_left = plain.size();
    return report;
  }
  auto verdict = first_text(c, "PRAGMA integrity_check", {});
  if (!verdict) {
    return explain(path, verdict.error());
  }
  if (*verdict != "ok") {
    return refusal(in_quotes(path.string()) + " fails its integrity check (" +
                   verdict->value_or("") +
                   "); it was left as it is: restore it from a backup first");
  }

  const fs::path copy = backup_name(path, report.from, now);
  if (auto copied = backup(path, copy); !copied) {
    return with_context("no backup could be taken, so nothing was changed", copied.error());
  }
  report.backup = copy;

  // Hashing is the slow part (a fraction of a second each): before the transaction, so the
  // service waits for the tool only for the writes.
  if (hash_passwords) {
    for (plain_password& p : plain) {
      auto hash = hash_password(p.stored);
      if (!hash) {
        return hash.error();
      }
      p.hash = std::move(*hash);
    }
  }
  auto changed = in_transaction<void>(c, [&]() -> result<void> {
    auto added = apply_steps(c, report.from);
    if (!added) {
      return added.error();
    }
    report.added = std::move(*added);
    for (const plain_password& p : plain) {
      if (p.hash.empty()) {
        ++report.plain_left;
        continue;
      }
      // Only if it is still the password read above: one set meanwhile is a hash already.
      if (auto set = run(c, "UPDATE users SET password = ? WHERE uid = ? AND password = ?",
                         {p.hash, p.uid, p.stored});
          !set) {
        return set.error();
      }
      report.hashed += static_cast<std::size_t>(sqlite3_changes(c));
    }
    return {};
  });
  if (!changed) {
    return explain(path, changed.error());
  }
  report.to = current_version;
  if (report.from == 0) {
    // The journal mode of the tool's own files: readers never hold the service's writes up (see
    // the README for the figures). It cannot change while another program is in a transaction;
    // the upgrade stands either way.
    auto mode = first_text(c, "PRAGMA journal_mode = WAL", {});
    report.journal_mode =
        mode ? mode->value_or("unknown") : "unchanged (" + mode.error().message + ")";
  }
  if (auto closed = close_checked(std::move(db->conn), path); !closed) {
    return closed.error();
  }
  return report;
}

}  // namespace db_tool
