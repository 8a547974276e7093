#include "db_tool/db_maintenance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/fd_io.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "json/writer.h"

namespace db_tool {
namespace {

namespace fs = std::filesystem;

// The tables the service reads, with their columns in the order it reads them.
struct expected_column {
  std::string_view name;
  std::string_view type;
  bool primary_key;
};
struct expected_table {
  std::string_view name;
  std::vector<expected_column> columns;
};
const std::vector<expected_table>& expected_tables() {
  static const std::vector<expected_table> tables = {
      {"users",
       {{"name", "TEXT", false},
        {"password", "TEXT", false},
        {"uid", "INTEGER", true},
        {"role", "TEXT", false}}},
      {"activities",
       {{"tid", "INTEGER", true}, {"name", "TEXT", false}, {"points", "INTEGER", false}}},
      {"history",
       {{"uid", "INTEGER", false},
        {"taskid", "INTEGER", false},
        {"time", "TEXT", false},
        {"pointsGained", "INTEGER", false}}},
  };
  return tables;
}

std::string describe(const std::vector<expected_column>& columns) {
  std::string out = "(";
  for (const expected_column& c : columns) {
    if (out.size() > 1) {
      out += ", ";
    }
    out += std::string(c.name) + " " + std::string(c.type);
    if (c.primary_key) {
      out += " PRIMARY KEY";
    }
  }
  return out + ")";
}

// SQLite compares column names and type names without regard to ASCII case.
bool same_column(const expected_column& a, const expected_column& b) {
  using base::ascii_lower;
  return ascii_lower(a.name) == ascii_lower(b.name) && ascii_lower(a.type) == ascii_lower(b.type) &&
         a.primary_key == b.primary_key;
}

result<void> write_all(int fd, std::string_view bytes) {
  if (!base::write_all(fd, bytes)) {
    return refusal(std::string("cannot write: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace

result<void> backup(const fs::path& path, const fs::path& dest) {
  auto source = open_ours(path);
  if (!source) {
    return source.error();
  }
  std::error_code ec;
  if (fs::is_directory(dest, ec)) {
    return refusal(in_quotes(dest.string()) +
                   " is a folder; give the name of the new file, such as " +
                   in_quotes((dest / "data.db").string()));
  }
  if (fs::exists(fs::symlink_status(dest, ec))) {
    return refusal(in_quotes(dest.string()) + " exists; a backup never replaces a file");
  }
  if (auto clean = refuse_leftover_logs(dest); !clean) {
    return clean;
  }
  if (dest.has_parent_path()) {
    if (auto made = make_folders(dest.parent_path()); !made) {
      return made;
    }
  }
  const fs::path tmp = temporary_beside(dest);
  remove_quietly(tmp);
  if (auto made = create_private_file(tmp); !made) {
    return made;
  }
  auto copied = [&]() -> result<void> {
    auto target = open_existing(tmp);
    if (!target) {
      return target.error();
    }
    sqlite3* to = target->get();
    sqlite3_backup* copy = sqlite3_backup_init(to, "main", source->get(), "main");
    if (copy == nullptr) {
      return with_context("cannot start the backup", storage::error_of(to, sqlite3_errcode(to)));
    }
    // All pages in one step: the source is read in one transaction, so the copy is one snapshot
    // of it, whatever the service commits meanwhile.
    const int stepped = sqlite3_backup_step(copy, -1);
    const int finished = sqlite3_backup_finish(copy);
    if (stepped != SQLITE_DONE) {
      return with_context("the backup failed",
                          storage::error_of(to, finished != SQLITE_OK ? finished : stepped));
    }
    auto verdict = first_text(to, "PRAGMA integrity_check", {});
    if (!verdict) {
      return verdict.error();
    }
    if (*verdict != "ok") {
      return refusal("the copy fails the integrity check: " + verdict->value_or(""));
    }
    return close_checked(std::move(*target), tmp);
  }();
  if (!copied) {
    remove_quietly(tmp);
    return copied;
  }
  return move_into_place(tmp, dest, false);
}

result<std::vector<std::string>> check(const fs::path& path) {
  auto conn = open_ours(path);
  if (!conn) {
    return conn.error();
  }
  sqlite3* c = conn->get();
  std::vector<std::string> problems;
  auto integrity = for_each_row(c, "PRAGMA integrity_check", {}, [&](sqlite3_stmt* s) {
    if (std::string line = text_at(s, 0); line != "ok") {
      problems.push_back("integrity: " + line);
    }
  });
  if (!integrity) {
    return integrity.error();
  }
  for (const expected_table& table : expected_tables()) {
    std::vector<std::string> names;  // owns the texts the columns below point into
    std::vector<std::string> types;
    std::vector<bool> keys;
    auto read = for_each_row(c, "SELECT name, type, pk FROM pragma_table_info(?) ORDER BY cid",
                             {table.name}, [&](sqlite3_stmt* s) {
                               names.push_back(text_at(s, 0));
                               types.push_back(text_at(s, 1));
                               keys.push_back(integer_at(s, 2) != 0);
                             });
    if (!read) {
      return read.error();
    }
    std::vector<expected_column> found;
    for (std::size_t i = 0; i < names.size(); ++i) {
      found.push_back({names[i], types[i], keys[i]});
    }
    if (found.empty()) {
      problems.push_back("schema: the table " + std::string(table.name) + " is missing");
      continue;
    }
    const bool same = found.size() == table.columns.size() &&
                      std::equal(found.begin(), found.end(), table.columns.begin(), same_column);
    if (!same) {
      problems.push_back("schema: the table " + std::string(table.name) + " has the columns " +
                         describe(found) + "; the service reads " + describe(table.columns));
    }
  }
  return problems;
}

std::string roster_json(const std::vector<user_listing>& users) {
  std::string out = "[";
  for (const user_listing& u : users) {
    if (out.size() > 1) {
      out += ',';
    }
    out += "{\"UID\":" + std::to_string(u.uid) + ",\"Name\":";
    json::append_quoted(out, u.name);
    out += '}';
  }
  return out + "]";
}

result<std::size_t> publish_roster(const fs::path& path, const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    return refusal(in_quotes(dir.string()) + " is not a folder");
  }
  auto users = list_users(path);
  if (!users) {
    return users.error();
  }
  const fs::path target = dir / "roster.json";
  const fs::path tmp = dir / (".roster.json.new-" + std::to_string(::getpid()));
  fs::remove(tmp, ec);
  auto written = [&]() -> result<void> {
    base::unique_fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid()) {
      return refusal("cannot create " + in_quotes(tmp.string()) + ": " + std::strerror(errno));
    }
    // Served to every client: readable by all whatever the umask.
    if (::fchmod(fd.get(), 0644) != 0) {
      return refusal("cannot set the mode of " + in_quotes(tmp.string()) + ": " +
                     std::strerror(errno));
    }
    if (auto ok = write_all(fd.get(), roster_json(*users)); !ok) {
      return ok;
    }
    if (::fsync(fd.get()) != 0) {
      return refusal("cannot write " + in_quotes(tmp.string()) + ": " + std::strerror(errno));
    }
    return {};
  }();
  if (written && ::rename(tmp.c_str(), target.c_str()) != 0) {
    written = refusal("cannot put the roster at " + in_quotes(target.string()) + ": " +
                      std::strerror(errno));
  }
  if (!written) {
    fs::remove(tmp, ec);
    return written.error();
  }
  return result<std::size_t>(boost::system::in_place_value, users->size());
}

}  // namespace db_tool
