#include "db_tool/db_access.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <utility>

#include "base/text.h"
#include "base/unique_fd.h"

namespace db_tool {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using storage::connection_ptr;
using storage::db_error;

std::string& program_name_storage() {
  static std::string name = "scorekeeper-db";
  return name;
}

// The tables the service reads, with the columns it reads in their order. Names compare as SQLite
// compares them, without regard to ASCII case; the declared types do not matter to the service,
// with one exception: the first column of activities must be numbered by the database itself.
struct expected_table {
  std::string_view name;
  std::vector<std::string_view> columns;
};
const std::vector<expected_table>& expected_tables() {
  static const std::vector<expected_table> tables = {
      {"users", {"name", "password", "uid", "role"}},
      {"activities", {"tid", "name", "points"}},
      {"history", {"uid", "taskid", "time", "pointsGained"}},
  };
  return tables;
}

constexpr std::string_view household_tables[] = {"household_chores", "household_turns",
                                                 "household_sync", "household_positions"};

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    out += (out.empty() ? "" : ", ") + w;
  }
  return out;
}

// "it belongs to alice and has mode 0600", for the messages about permissions.
std::string ownership(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return "";
  }
  std::string owner = "uid " + std::to_string(st.st_uid);
  if (const passwd* pw = ::getpwuid(st.st_uid); pw != nullptr) {
    owner = pw->pw_name;
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "it belongs to " + owner + " and has mode " + mode;
}

// The folder SQLite makes the log files of `path` in.
fs::path folder_of(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

db_error cannot_read(const fs::path& path) {
  return refusal("cannot read " + in_quotes(path.string()) + ": permission denied (" +
                 ownership(path) +
                 "); run the command as that user (sudo -u USER ...), or give yourself read "
                 "access; it was left as it is");
}

// The lock wait of one connection: retries for up to 5 s like the service's busy_timeout, and says
// on standard error that it waits once the wait has lasted a moment, so the person at the
// terminal does not look at a silent command.
struct busy_wait {
  std::string path;
  std::chrono::steady_clock::time_point since{};
  bool announced = false;
};
constexpr auto busy_limit = 5000ms;
constexpr auto busy_announce_after = 300ms;

extern "C" int on_busy(void* arg, int count) noexcept {
  auto* wait = static_cast<busy_wait*>(arg);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) {
    wait->since = now;
  }
  const auto waited = now - wait->since;
  if (waited >= busy_limit) {
    return 0;
  }
  if (!wait->announced && waited >= busy_announce_after) {
    wait->announced = true;
    const std::string line = "scorekeeper-db: " + in_quotes(wait->path) +
                             " is locked by another program; waiting up to 5 seconds\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  }
  ::usleep(10000);
  return 1;
}

// Connections live until the tool ends, a handful at most, so their waits are simply kept.
busy_wait* new_busy_wait(const fs::path& path) {
  static std::deque<busy_wait> waits;  // a deque keeps the addresses SQLite holds
  return &waits.emplace_back(busy_wait{path.string()});
}

// Opens `path` with `flags` (never creating it) and the lock wait.
result<connection_ptr> open_with(const fs::path& path, const std::string& name, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  connection_ptr conn(raw);  // a failed open still hands back a handle that must be closed
  if (rc != SQLITE_OK) {
    return with_context("cannot open " + in_quotes(path.string()), storage::error_of(raw, rc));
  }
  sqlite3_busy_handler(conn.get(), on_busy, new_busy_wait(path));
  return conn;
}

// Read-only. A file in WAL mode needs its -shm file to be read: when the folder may not be
// written and the log files are not there (the service is not running; it keeps them while it
// does), SQLite cannot make them, so the file is read as one that no one changes meanwhile.
result<connection_ptr> open_read_only(const fs::path& path) {
  std::error_code ec;
  const bool logs =
      fs::exists(path.string() + "-wal", ec) || fs::exists(path.string() + "-shm", ec);
  const bool folder_writable = ::access(folder_of(path).c_str(), W_OK) == 0;
  std::string uri = "file:" + base::percent_encode(path.string(), "/");
  if (!logs && !folder_writable) {
    uri += "?immutable=1";
  }
  return open_with(path, uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

result<void> refuse_unwritable(const fs::path& path) {
  if (::access(path.c_str(), W_OK) != 0) {
    return refusal("cannot change " + in_quotes(path.string()) +
                   ": the file is read-only for you (" + ownership(path) +
                   "); run the command as its owner (sudo -u USER ...); it was left as it is");
  }
  const fs::path folder = folder_of(path);
  if (::access(folder.c_str(), W_OK) != 0) {
    return refusal("cannot change " + in_quotes(path.string()) + ": its folder " +
                   in_quotes(folder.string()) + " is not writable for you (" + ownership(folder) +
                   "), and SQLite makes the file's -wal and -shm files there; run the command as "
                   "the folder's owner (sudo -u USER ...); it was left as it is");
  }
  return {};
}

std::string upgrade_hint(const fs::path& path) {
  return program_name() + " upgrade " + path.string() + " (it takes a backup first)";
}

}  // namespace

using storage::statement_ptr;

void set_program_name(std::string name) { program_name_storage() = std::move(name); }
const std::string& program_name() { return program_name_storage(); }

db_error refusal(std::string message) { return db_error{refusal_code, std::move(message)}; }

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

db_error with_context(std::string context, db_error error) {
  error.message = std::move(context) + ": " + error.message;
  return error;
}

file_kind inspect(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) {
    return file_kind::missing;
  }
  if (ec || status.type() != fs::file_type::regular) {
    return file_kind::not_a_file;
  }
  if (::access(path.c_str(), R_OK) != 0) {
    return file_kind::unreadable;
  }
  if (fs::file_size(path, ec) == 0 && !ec) {
    return file_kind::empty;
  }
  // Read the header ourselves: the first page's b-tree header follows the file header at byte 100.
  std::array<unsigned char, 108> header{};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return file_kind::unreadable;
  }
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) {
    return file_kind::not_sqlite;
  }
  static constexpr char magic[] = "SQLite format 3";  // with its NUL: 16 bytes
  if (std::memcmp(header.data(), magic, sizeof magic) != 0) {
    return file_kind::not_sqlite;
  }
  const std::uint32_t id = (std::uint32_t{header[68]} << 24) | (std::uint32_t{header[69]} << 16) |
                           (std::uint32_t{header[70]} << 8) | std::uint32_t{header[71]};
  // A leaf table page with no cells: the schema table lists nothing, so no table, index, view or
  // trigger exists and no row can be lost by replacing the file. (A file whose schema waits in
  // its write-ahead log has a -wal beside it.)
  const bool no_schema_entries = header[100] == 0x0D && header[103] == 0 && header[104] == 0;
  const bool log_beside = fs::exists(path.string() + "-wal", ec);
  return id == 0 && no_schema_entries && !log_beside ? file_kind::empty : file_kind::sqlite;
}

std::optional<db_error> refuse_kind(const fs::path& path, file_kind kind) {
  const std::string p = in_quotes(path.string());
  switch (kind) {
    case file_kind::missing:
      return refusal(p + " does not exist; create it with the init or demo command");
    case file_kind::unreadable:
      return cannot_read(path);
    case file_kind::not_a_file:
      return refusal(p +
                     " is not a file (a folder?); give the path of the database file, such as " +
                     in_quotes("database/data.db"));
    case file_kind::empty:
      return refusal(p +
                     " holds no tables yet (a start of the service without a database leaves "
                     "such a file); make a database in it with the demo or init command");
    case file_kind::not_sqlite:
      return refusal(p + " is not an SQLite database; it was left as it is");
    case file_kind::sqlite:
      break;
  }
  return std::nullopt;
}

result<database_facts> read_facts(sqlite3* conn) {
  database_facts facts;
  auto id = for_each_row(conn, "PRAGMA application_id", {}, [&](sqlite3_stmt* s) {
    facts.application_id = static_cast<std::uint32_t>(integer_at(s, 0));
  });
  if (!id) {
    return id.error();
  }
  auto version = for_each_row(conn, "PRAGMA user_version", {},
                              [&](sqlite3_stmt* s) { facts.version = integer_at(s, 0); });
  if (!version) {
    return version.error();
  }
  for (const expected_table& table : expected_tables()) {
    std::vector<std::string> names;
    bool first_numbered = false;
    auto read = for_each_row(conn, "SELECT name, type, pk FROM pragma_table_info(?) ORDER BY cid",
                             {table.name}, [&](sqlite3_stmt* s) {
                               if (names.empty()) {
                                 first_numbered = base::ascii_lower(text_at(s, 1)) == "integer" &&
                                                  integer_at(s, 2) == 1;
                               }
                               names.push_back(text_at(s, 0));
                             });
    if (!read) {
      return read.error();
    }
    const std::string t(table.name);
    if (names.empty()) {
      facts.layout_problems.push_back("the table " + t + " is missing");
      continue;
    }
    bool same = names.size() == table.columns.size();
    for (std::size_t i = 0; same && i < names.size(); ++i) {
      same = base::equal_ignoring_ascii_case(names[i], table.columns[i]);
    }
    if (!same) {
      std::vector<std::string> wanted(table.columns.begin(), table.columns.end());
      facts.layout_problems.push_back("the table " + t + " has the columns (" + joined(names) +
                                      "); the service reads (" + joined(wanted) + ")");
    } else if (t == "activities" && !first_numbered) {
      facts.layout_problems.push_back(
          "the column activities.tid is not INTEGER PRIMARY KEY, so a new activity gets no "
          "number");
    }
  }
  for (std::string_view table : household_tables) {
    auto found = first_text(
        conn, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name = ?", {table});
    if (!found) {
      return found.error();
    }
    if (!*found) {
      facts.missing_household_tables.emplace_back(table);
    }
  }
  if (facts.application_id == application_id) {
    facts.kind = database_kind::ours;
  } else if (facts.application_id == 0 && facts.layout_problems.empty()) {
    facts.kind = database_kind::serviceable;
  }
  return facts;
}

result<database> open_database(const fs::path& path, access mode, std::int64_t min_version) {
  const file_kind kind = inspect(path);
  if (auto refused = refuse_kind(path, kind)) {
    return *refused;
  }
  if (mode != access::read) {
    if (auto writable = refuse_unwritable(path); !writable) {
      return writable.error();
    }
  }
  std::error_code ec;
  log_tidier tidy;
  if (mode == access::read && !fs::exists(path.string() + "-wal", ec) &&
      !fs::exists(path.string() + "-shm", ec) && ::access(path.c_str(), W_OK) == 0 &&
      ::access(folder_of(path).c_str(), W_OK) == 0) {
    tidy.reset(new fs::path(path));
  }
  auto conn = mode == access::read ? open_read_only(path) : open_existing(path);
  if (!conn) {
    return explain(path, conn.error());
  }
  auto facts = read_facts(conn->get());
  if (!facts) {
    if (facts.error().code == SQLITE_NOTADB) {
      return refusal(in_quotes(path.string()) + " is not an SQLite database; it was left as it is");
    }
    return explain(path, facts.error());
  }
  const std::string p = in_quotes(path.string());
  switch (facts->kind) {
    case database_kind::other: {
      std::string why = facts->application_id != 0
                            ? "its application id is " + std::to_string(facts->application_id)
                            : joined(facts->layout_problems);
      return refusal(p + " is another program's database, not one the service reads (" + why +
                     "); it was left as it is");
    }
    case database_kind::serviceable:
      if (mode == access::write) {
        return refusal(p +
                       " is a database the service reads, but not yet one this tool changes (no "
                       "application id, schema version " +
                       std::to_string(facts->version) +
                       "); add what it lacks with: " + upgrade_hint(path));
      }
      break;
    case database_kind::ours:
      if (mode == access::write && facts->version < min_version) {
        return refusal(p + " is at schema version " + std::to_string(facts->version) +
                       "; this command needs version " + std::to_string(min_version) +
                       " (the household tables); add them with: " + upgrade_hint(path));
      }
      if (mode != access::read && facts->version > current_version) {
        return refusal(p + " is at schema version " + std::to_string(facts->version) +
                       ", newer than this tool knows (" + std::to_string(current_version) +
                       "); use the scorekeeper-db that made it; it was left as it is");
      }
      break;
  }
  return database{std::move(tidy), std::move(*conn), std::move(*facts)};
}

void tidy_logs::operator()(fs::path* path) const noexcept {
  const std::unique_ptr<fs::path> owned(path);
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(path->c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_exec(raw, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(raw);
}

result<connection_ptr> open_existing(const fs::path& path) {
  return open_with(path, path.string(), SQLITE_OPEN_READWRITE);
}

db_error explain(const fs::path& path, db_error error) {
  const std::string p = in_quotes(path.string());
  switch (error.code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return refusal(p +
                     " is locked: another program (another scorekeeper-db, an sqlite3 shell with "
                     "a transaction open) held it for 5 seconds; finish or close it and try "
                     "again; nothing was changed");
    case SQLITE_READONLY:
      if (auto writable = refuse_unwritable(path); !writable) {
        return writable.error();
      }
      return refusal("cannot change " + p + ": " + error.message +
                     " (are its -wal or -shm files another user's?); nothing was changed");
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      if (::access(path.c_str(), R_OK) != 0) {
        return cannot_read(path);
      }
      return refusal("cannot open " + p + ": " + error.message +
                     " (may you read its -wal and -shm files, and write its folder?)");
    default:
      return error;
  }
}

result<statement_ptr> statement(sqlite3* conn, std::string_view sql,
                                std::initializer_list<parameter> parameters) {
  auto stmt = storage::prepare(conn, sql);
  if (!stmt) {
    return stmt.error();
  }
  int index = 0;
  for (const parameter& p : parameters) {
    ++index;
    auto bound =
        std::visit([&](auto value) { return storage::bind(stmt->get(), index, value); }, p);
    if (!bound) {
      return bound.error();
    }
  }
  return stmt;
}

result<void> run(sqlite3* conn, std::string_view sql, std::initializer_list<parameter> parameters) {
  auto stmt = statement(conn, sql, parameters);
  if (!stmt) {
    return stmt.error();
  }
  if (auto done = storage::step(stmt->get()); !done) {
    return done.error();
  }
  return {};
}

std::string text_at(sqlite3_stmt* stmt, int column) {
  return std::string(storage::read_cell_value(stmt, column).bytes);
}
std::optional<std::string> optional_text_at(sqlite3_stmt* stmt, int column) {
  const storage::column_cell cell = storage::read_cell_value(stmt, column);
  if (cell.kind == storage::storage_class::null) {
    return std::nullopt;
  }
  return std::string(cell.bytes);
}
std::int64_t integer_at(sqlite3_stmt* stmt, int column) {
  return storage::read_cell_value(stmt, column).integer;
}

result<std::optional<std::string>> first_text(sqlite3* conn, std::string_view sql,
                                              std::initializer_list<parameter> parameters) {
  std::optional<std::string> found;
  auto read = for_each_row(conn, sql, parameters, [&](sqlite3_stmt* s) {
    if (!found) {
      found = text_at(s, 0);
    }
  });
  if (!read) {
    return read.error();
  }
  return found;
}

result<void> close_checked(connection_ptr conn, const fs::path& path) {
  sqlite3* raw = conn.release();
  if (const int rc = sqlite3_close(raw); rc != SQLITE_OK) {
    db_error error = storage::error_of(raw, rc);
    sqlite3_close_v2(raw);
    return with_context("cannot close " + in_quotes(path.string()), std::move(error));
  }
  return {};
}

// Refuses a path that SQLite would pair with log files left by an earlier database: it would
// replay them into the new file. The service leaves them behind when it is killed.
result<void> refuse_leftover_logs(const fs::path& path) {
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const fs::path leftover = path.string() + suffix;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(leftover, ec))) {
      return refusal(in_quotes(leftover.string()) +
                     " is left over from an earlier database at this path; remove it (it is of "
                     "no use without that database) and try again");
    }
  }
  return {};
}

namespace {

// Makes `folder` and any missing folders above it, each readable by its owner only (0700).
result<void> make_folders(const fs::path& folder) {
  std::error_code ec;
  if (folder.empty() || fs::is_directory(folder, ec)) {
    return {};
  }
  if (auto above = make_folders(folder.parent_path()); !above) {
    return above;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return refusal("cannot create the folder " + in_quotes(folder.string()) + ": " +
                   std::strerror(errno));
  }
  return {};
}

// A new, empty file readable by its owner only, so that SQLite, which gives its log files the
// database file's mode, never makes a copy of the hashes that others could read.
result<void> create_private_file(const fs::path& path) {
  base::unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return refusal("cannot create " + in_quotes(path.string()) + ": " + std::strerror(errno));
  }
  return {};
}

// The name under which a file for `path` is built: beside it, unique to this process.
fs::path temporary_beside(const fs::path& path) {
  return path.string() + ".new-" + std::to_string(::getpid());
}

}  // namespace

result<fs::path> start_file_beside(const fs::path& path) {
  if (path.has_parent_path()) {
    if (auto made = make_folders(path.parent_path()); !made) {
      return made.error();
    }
  }
  fs::path tmp = temporary_beside(path);
  remove_quietly(tmp);
  if (auto made = create_private_file(tmp); !made) {
    return made.error();
  }
  return tmp;
}

// Puts the finished file `tmp` at `path`; link() refuses to replace a file that appeared
// meanwhile, and only an empty file is ever replaced (by rename).
result<void> move_into_place(const fs::path& tmp, const fs::path& path, bool replace) {
  const int rc = replace ? ::rename(tmp.c_str(), path.c_str()) : ::link(tmp.c_str(), path.c_str());
  const int saved = errno;
  remove_quietly(tmp);
  if (rc != 0) {
    return refusal("cannot put the new file at " + in_quotes(path.string()) + ": " +
                   std::strerror(saved));
  }
  return {};
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  fs::remove(path.string() + "-wal", ec);
  fs::remove(path.string() + "-shm", ec);
  fs::remove(path.string() + "-journal", ec);
}

}  // namespace db_tool
