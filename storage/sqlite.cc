#include "storage/sqlite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "base/text.h"
#include "storage/file_identity.h"
#include "storage/sqlite_mutex.h"

namespace storage {
namespace {

// The pragmas every connection takes, in this order, before it serves a statement.
constexpr const char* connection_pragmas[] = {
    "PRAGMA busy_timeout = 5000",
    "PRAGMA locking_mode = NORMAL",
    "PRAGMA synchronous = NORMAL",
};

constexpr int open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;

// Process-wide settings, taken only before SQLite initialises; a SQLITE_MISUSE means something in
// this process (a test, a tool) started SQLite first, and SQLite's defaults then stay, which costs
// speed and nothing else.
//   - Memory statistics off: with them on, every allocation and free of every connection goes
//     through one process-wide mutex to keep the counters, and under load the threads queue on
//     it. Nothing here reads the counters.
//   - Mutexes that spin briefly before they sleep (see sqlite_mutex.h); the threading mode stays
//     the serialized one that open_flags asks for.
void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)sqlite3_config(SQLITE_CONFIG_MUTEX, &spinning_mutex_methods());
  });
}

// The failures whose cause is outside SQLite, so that the system's own text says more.
bool reports_system_error(int rc, int extended) {
  const int primary = rc & 0xff;
  if (primary == SQLITE_CANTOPEN) {
    return true;
  }
  return primary == SQLITE_IOERR && extended != SQLITE_IOERR_NOMEM;
}

std::string system_text(int errnum) {
  char buffer[256];
  // The GNU strerror_r, which may give its own static text instead of filling the buffer.
  std::string text = strerror_r(errnum, buffer, sizeof buffer);
  if (!text.empty()) {
    text[0] = base::ascii_lower(text[0]);
  }
  return text;
}

std::string_view view_of(const unsigned char* data, int size) {
  if (data == nullptr || size <= 0) {
    return {};
  }
  return {reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)};
}

std::string_view view_of(const char* text) { return text == nullptr ? std::string_view() : text; }

}  // namespace

db_error error_of(sqlite3* conn, int rc) {
  if (conn == nullptr) {
    return db_error{rc, sqlite3_errstr(rc)};
  }
  db_error error{rc, sqlite3_errmsg(conn)};
  const int errnum = sqlite3_system_errno(conn);
  error.out_of_space = (rc & 0xff) == SQLITE_FULL ||
                       ((rc & 0xff) == SQLITE_IOERR && (errnum == ENOSPC || errnum == EDQUOT));
  // Without a recorded system error there is nothing to add ("success" would mislead).
  if (errnum != 0 && reports_system_error(rc, sqlite3_extended_errcode(conn))) {
    error.message += ": ";
    error.message += system_text(errnum);
  }
  return error;
}

db_result<connection_ptr> open_connection(const std::string& path, lock_wait* wait) {
  configure_sqlite_once();
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, open_flags, nullptr);
  connection_ptr conn(raw);  // a failed open still hands back a handle that must be closed
  if (rc != SQLITE_OK) {
    return error_of(conn.get(), rc);
  }
  for (const char* pragma : connection_pragmas) {
    // Already terminated, so straight to sqlite3_exec without exec_script's copy.
    if (const int done = sqlite3_exec(conn.get(), pragma, nullptr, nullptr, nullptr);
        done != SQLITE_OK) {
      return error_of(conn.get(), done);  // `conn` closes on the way out
    }
    if (wait != nullptr && pragma == connection_pragmas[0]) {
      set_lock_wait(conn.get(), wait);  // in place of the handler busy_timeout just set
    }
  }
  return conn;
}

bool opened_read_only(sqlite3* conn) noexcept { return sqlite3_db_readonly(conn, "main") == 1; }

namespace {

// Called by SQLite with the connection's mutex held, each time a lock it needs is taken: nonzero
// to try again, 0 to fail the call with SQLITE_BUSY. Never throws (it is a C callback).
int wait_for_lock(void* arg, int tries) noexcept {
  auto* wait = static_cast<lock_wait*>(arg);
  const auto now = std::chrono::steady_clock::now();
  if (tries == 0) {
    wait->first_busy = now;
  }
  const auto deadline = wait->deadline != std::chrono::steady_clock::time_point{}
                            ? wait->deadline
                            : wait->first_busy + busy_wait_limit;
  if (now >= deadline) {
    return 0;
  }
  // Short sleeps throughout: the writers of this process wait in the pool's queue, not here, so
  // what waits here is mostly a reader under a rollback journal, which may take the lock only in
  // the short gaps between commits. SQLite's own schedule, growing to 100 ms, let such readers
  // miss gap after gap for seconds while writers kept committing.
  constexpr int delays_ms[] = {1, 1, 2, 2, 2};
  constexpr int count = static_cast<int>(std::size(delays_ms));
  const auto delay = std::chrono::milliseconds(delays_ms[tries < count ? tries : count - 1]);
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(delay, deadline - now));
  return file_has_moved(wait->conn) ? 0 : 1;
}

}  // namespace

void set_lock_wait(sqlite3* conn, lock_wait* wait) noexcept {
  wait->conn = conn;
  sqlite3_busy_handler(conn, &wait_for_lock, wait);
}

void close_without_checkpoint(sqlite3* conn) noexcept {
  (void)sqlite3_db_config(conn, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

db_result<void> checkpoint_log(sqlite3* conn) {
  int log_frames = 0;
  int copied_frames = 0;
  int rc = sqlite3_wal_checkpoint_v2(conn, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_frames,
                                     &copied_frames);
  if (rc != SQLITE_OK) {
    return error_of(conn, rc);
  }
  if (log_frames <= 0 || copied_frames < log_frames) {
    return {};  // not in WAL mode, an empty log, or a reader keeps pages in it
  }
  rc = sqlite3_wal_checkpoint_v2(conn, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    return error_of(conn, rc);
  }
  return {};
}

db_result<void> exec_script(sqlite3* conn, std::string_view sql) {
  // sqlite3_exec needs a terminated text.
  const std::string text(sql);
  const int rc = sqlite3_exec(conn, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    return error_of(conn, rc);
  }
  return {};
}

db_result<statement_ptr> prepare(sqlite3* conn, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  statement_ptr stmt(raw);  // owned before any return, so no path can leak it
  if (rc != SQLITE_OK) {
    return error_of(conn, rc);
  }
  if (!stmt) {
    // Text with no statement in it (empty, or comments only) prepares to nothing.
    return db_error{SQLITE_MISUSE, "no statement in the text"};
  }
  return stmt;
}

int parameter_count(sqlite3_stmt* stmt) noexcept { return sqlite3_bind_parameter_count(stmt); }

db_result<void> bind(sqlite3_stmt* stmt, int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt, index, value);
  if (rc != SQLITE_OK) {
    return error_of(sqlite3_db_handle(stmt), rc);
  }
  return {};
}

db_result<void> bind(sqlite3_stmt* stmt, int index, std::string_view value) {
  // A null pointer would bind NULL; an empty text must stay an empty text.
  const char* data = value.empty() ? "" : value.data();
  const int rc =
      sqlite3_bind_text64(stmt, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) {
    return error_of(sqlite3_db_handle(stmt), rc);
  }
  return {};
}

bool writes(sqlite3_stmt* stmt) noexcept { return sqlite3_stmt_readonly(stmt) == 0; }

std::string_view statement_text(sqlite3_stmt* stmt) noexcept { return view_of(sqlite3_sql(stmt)); }

void reset(sqlite3_stmt* stmt) noexcept {
  if (stmt == nullptr) {
    return;
  }
  // The result repeats the error of the last step, which was already reported.
  (void)sqlite3_reset(stmt);
  (void)sqlite3_clear_bindings(stmt);
}

db_result<int> step(sqlite3_stmt* stmt) {
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
    // In place: a db_error could be made from an int too.
    return db_result<int>(boost::system::in_place_value, rc);
  }
  return error_of(sqlite3_db_handle(stmt), rc);
}

int column_count(sqlite3_stmt* stmt) noexcept { return sqlite3_column_count(stmt); }

std::string_view column_declared_type(sqlite3_stmt* stmt, int column) noexcept {
  return view_of(sqlite3_column_decltype(stmt, column));
}

std::string_view column_name(sqlite3_stmt* stmt, int column) noexcept {
  return view_of(sqlite3_column_name(stmt, column));
}

column_cell read_cell(sqlite3_stmt* stmt, int column) noexcept {
  column_cell cell = read_cell_value(stmt, column);
  cell.declared_type = column_declared_type(stmt, column);
  cell.name = column_name(stmt, column);
  return cell;
}

column_cell read_cell_value(sqlite3_stmt* stmt, int column) noexcept {
  column_cell cell;
  // One call that takes the connection's mutex for the cell, where each column accessor takes it
  // again; the value's own accessors take none. That is safe because a connection serves one
  // thread at a time here (a pooled one, the thread that leased it), and the value lives as the
  // column accessors' results do, until the next step, reset or finalize.
  sqlite3_value* value = sqlite3_column_value(stmt, column);
  // The storage class is read before any accessor, which could convert the value in place.
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      cell.kind = storage_class::integer;
      cell.integer = sqlite3_value_int64(value);
      break;
    case SQLITE_FLOAT:
      cell.kind = storage_class::real;
      cell.real = sqlite3_value_double(value);
      break;
    case SQLITE_TEXT: {
      cell.kind = storage_class::text;
      const unsigned char* text = sqlite3_value_text(value);
      cell.bytes = view_of(text, sqlite3_value_bytes(value));
      break;
    }
    case SQLITE_BLOB: {
      cell.kind = storage_class::blob;
      const void* blob = sqlite3_value_blob(value);
      cell.bytes = view_of(static_cast<const unsigned char*>(blob), sqlite3_value_bytes(value));
      break;
    }
    default:
      cell.kind = storage_class::null;
      break;
  }
  return cell;
}

}  // namespace storage
