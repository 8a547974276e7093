#include "db_tool/db_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "base/unique_fd.h"

namespace db_tool {
namespace {

namespace fs = std::filesystem;

// Our application id in the SQLite header ("SKDB"); the schema sets it.
constexpr std::uint32_t application_id = 0x534B4442;

}  // namespace

using storage::connection_ptr;
using storage::db_error;
using storage::statement_ptr;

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
    return file_kind::foreign;
  }
  if (fs::file_size(path, ec) == 0 && !ec) {
    return file_kind::empty;
  }
  // Read the header ourselves: opening somebody else's file through SQLite could already change
  // it (a hot journal is rolled back on open). The first page's b-tree header follows the file
  // header at byte 100.
  std::array<unsigned char, 108> header{};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) {
    return file_kind::foreign;
  }
  static constexpr char magic[] = "SQLite format 3";  // with its NUL: 16 bytes
  if (std::memcmp(header.data(), magic, sizeof magic) != 0) {
    return file_kind::foreign;
  }
  const std::uint32_t id = (std::uint32_t{header[68]} << 24) | (std::uint32_t{header[69]} << 16) |
                           (std::uint32_t{header[70]} << 8) | std::uint32_t{header[71]};
  if (id == application_id) {
    return file_kind::ours;
  }
  // A leaf table page with no cells: the schema table lists nothing, so no table, index, view or
  // trigger exists and no row can be lost by replacing the file.
  const bool no_schema_entries = header[100] == 0x0D && header[103] == 0 && header[104] == 0;
  return id == 0 && no_schema_entries ? file_kind::empty : file_kind::foreign;
}

// Opens an existing file read-write without ever creating one.
result<connection_ptr> open_existing(const fs::path& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  connection_ptr conn(raw);  // a failed open still hands back a handle that must be closed
  if (rc != SQLITE_OK) {
    return with_context("cannot open " + in_quotes(path.string()), storage::error_of(raw, rc));
  }
  // The service may be writing at the same moment; wait for it as the service waits for us.
  if (auto set = storage::exec_script(conn.get(), "PRAGMA busy_timeout = 5000"); !set) {
    return set.error();
  }
  return conn;
}

// Opens a file that must be ours; refuses anything else before touching it.
result<connection_ptr> open_ours(const fs::path& path) {
  switch (inspect(path)) {
    case file_kind::missing:
      return refusal(in_quotes(path.string()) +
                     " does not exist; create it with the init or demo command");
    case file_kind::empty:
    case file_kind::foreign:
      return refusal(in_quotes(path.string()) +
                     " is not a scorekeeper database; it was left as it is");
    case file_kind::ours:
      break;
  }
  return open_existing(path);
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

fs::path temporary_beside(const fs::path& path) {
  return path.string() + ".new-" + std::to_string(::getpid());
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
