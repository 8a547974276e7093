#pragma once

// The only place that calls the SQLite C API, besides the one file control of file_identity.h, the
// file name that log_room.h asks for and the mutex methods of sqlite_mutex.h. Each handle is owned
// by a unique_ptr the moment it exists, and every return code becomes a db_result, so no call here
// throws and no path leaks a connection or a statement.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

namespace storage {

struct finalize_statement {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
struct close_connection {
  // close_v2: a connection closed while a statement prepared on it still exists stays alive,
  // unusable, until that statement is finalized, so neither side is left dangling.
  void operator()(sqlite3* c) const noexcept { sqlite3_close_v2(c); }
};
using statement_ptr = std::unique_ptr<sqlite3_stmt, finalize_statement>;
using connection_ptr = std::unique_ptr<sqlite3, close_connection>;

struct db_error {
  int code = SQLITE_OK;  // SQLite's primary result code, or one of the codes below
  std::string message;   // a copy: SQLite reuses its buffer on the next call
  // The file system had no room for what SQLite wrote: SQLITE_FULL, or an I/O error whose system
  // error was ENOSPC or EDQUOT (growing the shared-memory file, or a sync, fails that way).
  bool out_of_space = false;
};
template <class T>
using db_result = boost::system::result<T, db_error>;

// Codes of the failures that are found on our side of the API rather than by SQLite.
inline constexpr int no_row_code = SQLITE_DONE;          // a single-row query found no row
inline constexpr int column_count_code = SQLITE_RANGE;   // columns and fields differ in number
inline constexpr int conversion_code = SQLITE_MISMATCH;  // a value does not fit its field
inline constexpr int misuse_code = SQLITE_MISUSE;  // a released statement or result set was used

// The error of the last failed call on `conn`, whose result code was `rc`: SQLite's message,
// followed by ": " and the system's text for the last OS error (first letter lower-cased) when
// the file could not be opened or an I/O error other than running out of memory occurred.
// `conn` may be null (SQLite could not even allocate the handle).
[[nodiscard]] db_error error_of(sqlite3* conn, int rc);

// How long the statement running on a connection may wait for locks on the file, across every
// wait it meets: the pool sets `deadline` when a statement starts. Without a deadline a wait
// lasts up to busy_wait_limit from its first retry, as with the busy_timeout pragma.
// 5000 ms is the service's rule: a statement that meets a conflicting lock retries for up to 5000
// milliseconds, then fails with "database is locked"; the busy_timeout pragma every connection
// takes says the same. The pool's statements wait by the pool's bound, which is this one except
// in unit tests (see pool.h).
inline constexpr std::chrono::milliseconds busy_wait_limit{5000};
struct lock_wait {
  sqlite3* conn = nullptr;
  std::chrono::steady_clock::time_point deadline{};  // the epoch when none is set
  std::chrono::steady_clock::time_point first_busy{};
};
// Makes `conn` wait for a conflicting lock by `wait` instead of its busy_timeout: it retries
// (sleeping 1 or 2 ms between tries) until the deadline, and gives up at once
// when the file is no longer the one at the path (file_identity.h), so a statement does not go on
// in a file that was replaced while it waited. `wait` must outlive the connection's statements.
void set_lock_wait(sqlite3* conn, lock_wait* wait) noexcept;

// Opens `path` read-write, creating the file when missing, in the serialized threading mode with
// the default VFS, then runs, in this order, busy_timeout=5000, locking_mode=NORMAL and
// synchronous=NORMAL. On any failure the handle is already closed and the first error is given.
// The first call in the process turns SQLite's memory statistics off and gives it spinning mutexes
// (sqlite_mutex.h) before SQLite starts (see sqlite.cc); when something else started SQLite first,
// SQLite's defaults stay, which changes nothing else.
// With `wait`, the connection waits for locks by it (see set_lock_wait) from right after the
// busy_timeout pragma on, so that the reading of the schema that synchronous=NORMAL starts waits
// by the same rules, and within the same deadline, as the statement the connection is for.
[[nodiscard]] db_result<connection_ptr> open_connection(const std::string& path,
                                                        lock_wait* wait = nullptr);

// Whether SQLite opened the file of `conn` for reading only, as it does when the file may be read
// but not written; such a connection stays read-only after the file becomes writable.
[[nodiscard]] bool opened_read_only(sqlite3* conn) noexcept;

// Copies the pages of the write-ahead log of `conn`'s file into the file, first without waiting for
// anybody (a passive checkpoint), then, when that copied every page, once more with the log
// restarted and cut to zero bytes (a truncating checkpoint), which waits for readers and writers
// as `conn`'s lock waits do (set_lock_wait) and fails when one is still in the way at their end.
// So a log that filled the disk gives its room back, and the next write starts the log afresh.
// Nothing is lost either way: a page not copied stays in the log. Does nothing, successfully, when
// the file is not in WAL mode.
[[nodiscard]] db_result<void> checkpoint_log(sqlite3* conn);

// Lets `conn` close without first trying to fold the write-ahead log into the file, for a
// connection that other connections of this process keep open. Such a try cannot succeed while
// they hold the file, but on the way it takes the lock that keeps new readers out, and a
// connection opening in that moment finds the file busy and sleeps in its lock wait. The last
// connection to close still folds the log in and removes it.
void close_without_checkpoint(sqlite3* conn) noexcept;

// Runs SQL text that may hold several statements and no parameters (pragmas, test fixtures).
[[nodiscard]] db_result<void> exec_script(sqlite3* conn, std::string_view sql);

// Prepares the first statement of `sql` on `conn`. Never throws.
[[nodiscard]] db_result<statement_ptr> prepare(sqlite3* conn, std::string_view sql);

// Parameter binding, 1-based as in SQL. Text is copied byte for byte, and the empty text is bound
// as an empty text, never as NULL.
[[nodiscard]] int parameter_count(sqlite3_stmt* stmt) noexcept;
[[nodiscard]] db_result<void> bind(sqlite3_stmt* stmt, int index, std::int64_t value);
[[nodiscard]] db_result<void> bind(sqlite3_stmt* stmt, int index, std::string_view value);

// Whether running `stmt` may change the database file (an insert, not a select).
[[nodiscard]] bool writes(sqlite3_stmt* stmt) noexcept;
// The text the statement was prepared from (up to the end of its first statement).
[[nodiscard]] std::string_view statement_text(sqlite3_stmt* stmt) noexcept;

// Puts a statement back to its start and drops its bindings, so it holds no lock on the file.
void reset(sqlite3_stmt* stmt) noexcept;

// One step: SQLITE_ROW, SQLITE_DONE, or an error (already turned into its db_error).
[[nodiscard]] db_result<int> step(sqlite3_stmt* stmt);

// The result columns of the current row. A cell's views stay valid until the next step, reset or
// finalize of the statement.
enum class storage_class { integer, real, text, blob, null };
struct column_cell {
  storage_class kind = storage_class::null;
  std::int64_t integer = 0;        // for integer
  double real = 0;                 // for real
  std::string_view bytes;          // for text and blob; empty for an empty blob
  std::string_view declared_type;  // as written in the table definition; empty when there is none
  std::string_view name;           // the column's name in the result
};
[[nodiscard]] int column_count(sqlite3_stmt* stmt) noexcept;
[[nodiscard]] column_cell read_cell(sqlite3_stmt* stmt, int column) noexcept;

// Holds the mutex of the connection `stmt` belongs to while it lives. In the serialized mode
// every column accessor locks that mutex on its own, an atomic operation each; within a hold they
// only re-enter it (the mutex is recursive), which for a row of cells is far cheaper. Meant for a
// connection leased to this thread alone, over a few calls; other threads using the connection
// wait until it ends.
class connection_hold {
 public:
  explicit connection_hold(sqlite3_stmt* stmt) noexcept
      : mutex_(stmt == nullptr ? nullptr : sqlite3_db_mutex(sqlite3_db_handle(stmt))) {
    sqlite3_mutex_enter(mutex_);  // a null mutex (not the serialized mode) is a no-op
  }
  ~connection_hold() { sqlite3_mutex_leave(mutex_); }
  connection_hold(const connection_hold&) = delete;
  connection_hold& operator=(const connection_hold&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

// The storage class and value of a cell, with declared_type and name left empty: for readers that
// look those up once per result set, or only when they need them.
[[nodiscard]] column_cell read_cell_value(sqlite3_stmt* stmt, int column) noexcept;
// A column's declared type and its name in the result, as read_cell gives them.
[[nodiscard]] std::string_view column_declared_type(sqlite3_stmt* stmt, int column) noexcept;
[[nodiscard]] std::string_view column_name(sqlite3_stmt* stmt, int column) noexcept;

}  // namespace storage
