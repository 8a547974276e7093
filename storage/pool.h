#pragma once

// `db`, the process-wide pool of SQLite connections, and what handlers get from it: prepared
// statements, single-row results and result sets.
//
// Invariants of the pool:
//   - A connection is either idle (in the pool) or leased to exactly one statement, single-row
//     result or result set, which gives it back when its call ends or when it is released.
//   - At most max_idle connections are idle; one given back when max_idle are idle is closed at
//     once. There is no cap on open connections and no closing for age or idleness.
//   - An idle connection is taken newest first: the last one given back is reused first.
//   - A connection is opened by the thread that needs it, outside the pool's lock; one that fails
//     to open (or to take its pragmas) leaves nothing, and the next statement tries again.
//   - A connection given back is never in the middle of a statement: statements are reset or
//     finalized first, so an idle connection holds no lock on the file.
//   - No statement runs on a connection whose file is no longer the one at the path (renamed,
//     replaced or deleted since it opened it): a connection is checked when it is taken, and one
//     whose file moved is closed and the next idle one taken, or one opened; a lock wait gives up
//     when the file moves; a write that committed into a moved file fails. Otherwise a write
//     would land in a file nobody will read again.
//   - A connection that SQLite opened read-only, or whose statement failed as read-only, is
//     closed when given back, never kept idle: it would go on failing after the file at the path
//     became writable.
//   - A statement's SQLite handle is used only under the lease of the connection it was prepared
//     on: taken from that connection's statement cache (or prepared there) when a call starts,
//     and kept in that cache again, reset, when the call ends (for a single-row result, at its
//     scan; for a result set, at its release). Between calls a statement holds only its text,
//     so nothing of it is left on a connection that another request leases or that closes.
//   - Writes go one at a time, in arrival order, through the pool's line of writers; a write
//     may be run by the thread of the writer ahead of it, on that writer's connection, with its
//     own values, time limit and outcome. A connection passed on from writer to writer with the
//     turn counts as leased throughout and is never idle.
// Everything here may be used from many threads at once, except that one statement, single-row
// result or result set belongs to one thread at a time (one request).

#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/fair_queue.h"
#include "storage/row_scan.h"
#include "storage/sqlite.h"
#include "storage/statement_cache.h"

namespace storage {

class pool;
class rows;

// One open connection and the number the pool gave it when it was opened (1, 2, ...), by which
// a statement knows whether it was prepared on this connection.
struct pooled_connection {
  // Declared before the handle, so that it outlives the connection whose busy handler uses it.
  std::unique_ptr<lock_wait> wait;
  connection_ptr handle;
  statement_cache statements;  // declared after the handle: finalized before it closes
  std::uint64_t id = 0;
  bool read_only = false;  // SQLite opened the file for reading only
  bool discard = false;    // close it when it comes back, whatever the room in the pool

  // Whether it may serve another statement (whether its file moved is asked when it is taken).
  [[nodiscard]] bool reusable() const noexcept { return !discard && !read_only; }
};

// A connection taken from a pool; gives it back when destroyed or released. Move-only.
class connection_lease {
 public:
  connection_lease() = default;
  connection_lease(connection_lease&& other) noexcept;
  connection_lease& operator=(connection_lease&& other) noexcept;
  connection_lease(const connection_lease&) = delete;
  connection_lease& operator=(const connection_lease&) = delete;
  ~connection_lease() { release(); }

  [[nodiscard]] sqlite3* handle() const noexcept { return conn_.handle.get(); }
  [[nodiscard]] std::uint64_t id() const noexcept { return conn_.id; }
  [[nodiscard]] bool held() const noexcept { return owner_ != nullptr; }
  // Whether it holds a connection that may serve another statement.
  [[nodiscard]] bool can_serve_again() const noexcept { return held() && conn_.reusable(); }
  // Gives the connection back now; harmless when nothing is held.
  void release() noexcept;
  // Notes a failure of a statement on this connection: after a read-only failure the connection
  // is closed when given back, since it would fail the same way once the file is writable.
  void note_failure(const db_error& failure) noexcept;
  // Closes the connection when it is given back instead of keeping it idle.
  void discard() noexcept { conn_.discard = true; }
  // The time until which the statement running on it may wait for locks on the file.
  void wait_until(std::chrono::steady_clock::time_point deadline) noexcept {
    conn_.wait->deadline = deadline;
  }
  // A statement for `sql` on this connection, from its cache or prepared now.
  [[nodiscard]] db_result<statement_ptr> take_statement(std::string_view sql) {
    return conn_.statements.take(conn_.handle.get(), sql);
  }
  // Keeps a statement taken from this connection for its next take, reset.
  void keep_statement(statement_ptr stmt) noexcept {
    if (held()) {
      conn_.statements.keep(std::move(stmt));
    }  // else `stmt` is finalized here
  }

 private:
  friend class pool;
  friend class statement;  // passes a writer's connection on with its turn
  connection_lease(pool* owner, pooled_connection conn) noexcept
      : owner_(owner), conn_(std::move(conn)) {}
  pool* owner_ = nullptr;
  pooled_connection conn_;
};

namespace detail {
template <class T>
concept bindable = std::signed_integral<T> || std::convertible_to<const T&, std::string_view>;

template <class T>
db_result<void> bind_one(sqlite3_stmt* stmt, int index, const T& value) {
  if constexpr (std::signed_integral<T>) {
    return bind(stmt, index, static_cast<std::int64_t>(value));
  } else {
    return bind(stmt, index, std::string_view(value));
  }
}

// Binds one value per "?", in order; a statement with another number of parameters fails.
template <class... Args>
db_result<void> bind_all(sqlite3_stmt* stmt, const Args&... args) {
  const int wanted = parameter_count(stmt);
  if (wanted != static_cast<int>(sizeof...(Args))) {
    return db_error{SQLITE_RANGE, "the statement takes " + std::to_string(wanted) +
                                      " parameters, " + std::to_string(sizeof...(Args)) +
                                      " were given"};
  }
  db_result<void> outcome;
  int index = 1;
  (void)((outcome = bind_one(stmt, index++, args), outcome.has_value()) && ...);
  return outcome;
}
}  // namespace detail

// The result of statement::query_row. It holds its connection from the query until its scan,
// which releases it on success and on failure. Move-only; destroying it unscanned releases too.
class single_row {
 public:
  single_row(single_row&&) noexcept = default;
  single_row& operator=(single_row&& other) noexcept;
  ~single_row() { release(); }

  // Fails when the query failed (its error), when there was no row (no_row_code), when the
  // column count differs from the field count, or when a value does not convert. A second scan
  // fails with misuse_code. Fields are std::int64_t& or std::string&.
  template <class... Fields>
  [[nodiscard]] db_result<void> scan(Fields&... fields) {
    db_result<void> outcome;
    if (failure_.code != SQLITE_OK) {
      outcome = failure_;
    } else {
      outcome = stmt_ ? scan_row(stmt_.get(), fields...)
                      : db_error{misuse_code, "the row was already scanned"};
    }
    release();
    return outcome;
  }

 private:
  friend class statement;
  explicit single_row(db_error failure) : failure_(std::move(failure)) {}
  // Steps once; keeps the outcome for the scan.
  single_row(base::fair_queue::turn turn, connection_lease lease, statement_ptr stmt);
  void release() noexcept;

  base::fair_queue::turn turn_;  // held only by a statement that writes
  connection_lease lease_;
  statement_ptr stmt_;  // taken from the lease's connection, kept there again by release()
  db_error failure_;    // of the query, or of finding no row; SQLITE_OK when there is a row
};

// A prepared statement. It belongs to the pool, not to a connection: it is prepared on the
// connection that served prepare(), and again on any other connection that later runs it, unless
// that connection has it in its statement cache. Move-only; destroying it releases it.
class statement {
 public:
  statement(statement&&) noexcept = default;
  statement& operator=(statement&&) noexcept = default;

  // Runs the statement to its end with one value per "?": std::int64_t (or another signed
  // integer) is bound as a 64-bit integer, std::string / std::string_view / const char* as text.
  // Holds a connection for the call only. The new row's number and the count of changed rows are
  // not reported.
  // A statement that writes first waits its turn behind the other writers of the pool, then
  // takes a connection and SQLite's lock; all of it together lasts at most busy_wait_limit from
  // the call, after which it fails as SQLite does, with SQLITE_BUSY and "database is locked".
  // Each write is its own statement and transaction, run in arrival order, but not always on the
  // caller's thread: a writer whose turn came runs its own write, then the writes waiting behind
  // it (up to max_writes_per_turn), each with its own values, time limit and outcome, on the same
  // connection, and passes that connection on with the turn. So a run of writers is served by one
  // thread on one connection, its statements and pages at hand, instead of a thread woken for
  // each write taking whatever connection is idle (or opening one) and reading again the pages
  // the writer before it changed.
  template <class... Args>
  [[nodiscard]] db_result<void> exec(const Args&... args) {
    static_assert((detail::bindable<Args> && ...), "bind integers or texts");
    using values_type = std::tuple<const Args&...>;
    const values_type values(args...);
    exec_call call;
    call.sql = sql_;
    call.deadline = std::chrono::steady_clock::now() + busy_wait_limit;
    call.values = &values;
    call.bind = [](sqlite3_stmt* stmt, const void* bound) {
      return std::apply([stmt](const Args&... each) { return detail::bind_all(stmt, each...); },
                        *static_cast<const values_type*>(bound));
    };
    return run(call);
  }

  // Runs the statement with one value per "?" and keeps its first row (or its failure) for the
  // scan of the single_row, which holds the connection until then.
  // A statement that writes takes its turn as exec() does and keeps it until the scan.
  template <class... Args>
  [[nodiscard]] single_row query_row(const Args&... args) {
    static_assert((detail::bindable<Args> && ...), "bind integers or texts");
    const auto deadline = std::chrono::steady_clock::now() + busy_wait_limit;
    base::fair_queue::turn turn;
    if (writes_ && !take_writer_turn(turn, deadline)) {
      return single_row(locked());
    }
    auto lease = take_connection(turn, deadline);
    if (!lease) {
      return single_row(lease.error());
    }
    auto stmt = lease->take_statement(sql_);
    if (!stmt) {
      return single_row(stmt.error());
    }
    if (auto bound = detail::bind_all(stmt->get(), args...); !bound) {
      lease->keep_statement(std::move(*stmt));
      return single_row(bound.error());
    }
    return single_row(std::move(turn), std::move(*lease), std::move(*stmt));
  }

  // The rows of a statement that only reads, with one value per "?"; the connection stays with
  // them until they are released, as with pool::query. A statement that writes is refused with
  // misuse_code: its rows would hold the writers' turn for as long as they are read.
  template <class... Args>
  [[nodiscard]] db_result<rows> query(const Args&... args);

  // Finalizes the statement; later calls fail with misuse_code. Harmless twice.
  void release() noexcept;

 private:
  friend class pool;
  statement(pool* owner, std::string sql, bool writes)
      : owner_(owner), sql_(std::move(sql)), writes_(writes) {}

  // One call of exec(), as any thread may run it: the text, the caller's values (bound by
  // `bind`), its time limit, and the outcome, set by whoever ran it.
  struct exec_call {
    std::string_view sql;
    std::chrono::steady_clock::time_point deadline;
    db_result<void> (*bind)(sqlite3_stmt* stmt, const void* values) = nullptr;
    const void* values = nullptr;
    // A failure until someone ran it: a thread whose write was claimed but never run (the
    // runner's thread threw on the way) must not take it for written.
    db_result<void> outcome = db_error{SQLITE_INTERNAL, "write not run"};
    // Set when another writer's thread ran this write as the first of a group: the writes run
    // after it in that group, whose threads this one tells before it returns.
    std::vector<base::fair_queue::claimed_work> tell_after;
  };
  // The most writes one writer runs for others in its turn before it passes the turn on, so that
  // its own reply waits a bounded time (64 inserts take about 1.5 ms). Each hand-over costs a
  // thread woken in the serial path; at 32 a turn, 64 writers reached half the insert loop's
  // rate, at 64 about 0.7 of it.
  static constexpr std::size_t max_writes_per_turn = 64;

  // exec() for any statement: a read on a connection of its own, a write through the line.
  [[nodiscard]] db_result<void> run(exec_call& call);
  // Runs `call` on `lease` to its end, waiting for locks until `lock_deadline`.
  [[nodiscard]] static db_result<void> run_on(connection_lease& lease, const exec_call& call,
                                              std::chrono::steady_clock::time_point lock_deadline);
  // Runs the writes that wait behind the holder of `turn`, in order, on `lease`, without waiting
  // for a lock on their behalf: a write that meets one held elsewhere gets the turn (and the
  // connection) for its own thread, which waits within its own time, so that a locked file
  // stalls only the connections whose statements wait for it. Then `turn` and `lease` are empty
  // on return. Their threads are told in groups as they go, one wake a group (see tell_group); the
  // writes of the last,
  // short group are in the result, told when it is destroyed, which the caller does after
  // passing the turn on. Waking threads is thus hardly part of anybody's wait for the turn, and
  // the writers of a long run come back with their next writes while the run goes on.
  [[nodiscard]] static std::vector<base::fair_queue::claimed_work> run_waiting_writes(
      base::fair_queue::turn& turn, connection_lease& lease);
  // Writes run a group, told with one wake: the first thread tells the others.
  static constexpr std::size_t writes_per_group = 8;
  // Tells the first thread of `group` that its write is done and leaves the others to it;
  // `group` is empty afterwards.
  static void tell_group(std::vector<base::fair_queue::claimed_work>& group);
  // Takes a connection, whose lock waits end at `deadline`: the one passed on with `turn` when
  // it was, else one from the pool.
  [[nodiscard]] db_result<connection_lease> take_connection(
      const base::fair_queue::turn& turn, std::chrono::steady_clock::time_point deadline);
  // Passes `lease`'s connection on with `turn` to the next writer, or, when nobody waits or the
  // connection must not serve again, ends the turn and leaves the connection with `lease`.
  void end_writer_turn(base::fair_queue::turn& turn, connection_lease& lease) noexcept;
  // Moves the connection of `lease`, which can serve again, to where the writer the turn goes
  // to next takes it (passed_on_); `lease` holds nothing afterwards.
  static void leave_for_next_writer(connection_lease& lease) noexcept;
  // Waits in the pool's queue of writers until `deadline`; false when it passed first.
  [[nodiscard]] bool take_writer_turn(base::fair_queue::turn& turn,
                                      std::chrono::steady_clock::time_point deadline);
  // What a statement that waited out its time gets, in SQLite's words.
  [[nodiscard]] static db_error locked() { return db_error{SQLITE_BUSY, "database is locked"}; }
  // Steps `stmt`, taken from `lease`, until it is done, then resets it. A write whose file moved
  // while it ran fails, since it did not land in the file at the path.
  [[nodiscard]] static db_result<void> run_to_end(connection_lease& lease, sqlite3_stmt* stmt);

  pool* owner_ = nullptr;  // null once released
  std::string sql_;
  bool writes_ = false;  // whether it may change the file, so queues behind writers
};

// The rows of a query, read one after another. It holds its connection until it is released,
// which next() does by itself at the end and on a failure. Move-only; destroying it releases it.
class rows {
 public:
  rows(rows&&) noexcept = default;
  rows& operator=(rows&& other) noexcept;
  ~rows() { release(); }

  // Steps to the next row. False at the end and on a failure, which status() then gives; on
  // false the result set is released.
  [[nodiscard]] bool next();

  // Fills the fields from the current row, by the rules of single_row::scan. Without a current
  // row (before next(), after it gave false) it fails with misuse_code.
  template <class... Fields>
  [[nodiscard]] db_result<void> scan(Fields&... fields) {
    if (!stmt_ || !on_row_) {
      return db_error{misuse_code, "scan without a current row"};
    }
    return scanner_.scan_row(stmt_.get(), fields...);
  }

  // The failure that ended next(), or success. Callers pass it to checkErr, so that a list cut
  // short by a failure is not taken for the whole list.
  [[nodiscard]] db_result<void> status() const {
    if (failure_.code != SQLITE_OK) {
      return failure_;
    }
    return {};
  }

  // Gives the connection back; harmless twice.
  void release() noexcept;

 private:
  friend class pool;
  friend class statement;
  rows(connection_lease lease, statement_ptr stmt) noexcept
      : lease_(std::move(lease)), stmt_(std::move(stmt)) {}

  connection_lease lease_;
  statement_ptr stmt_;  // taken from the lease's connection, kept there again by release()
  db_error failure_;    // what ended next(); SQLITE_OK while there is none
  bool on_row_ = false;
  result_scanner scanner_;  // the declared types of the columns, from the first scan on
};

class pool {
 public:
  static constexpr std::size_t max_idle = 2;

  pool() = default;
  explicit pool(std::string path) : path_(std::move(path)) {}
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;

  // Names the database file, relative to the working directory. Opens nothing and cannot fail;
  // the first statement opens the first connection. Meant for start-up, before any statement.
  void set_data_source(std::string path);

  // Prepares `sql` on a connection held for the call.
  [[nodiscard]] db_result<statement> prepare(std::string_view sql);

  // Prepares `sql`, which takes no parameters, and gives its rows; the connection stays with the
  // result set until it is released. A failure while stepping shows in rows::status().
  [[nodiscard]] db_result<rows> query(std::string_view sql);

  // Takes the newest idle connection, or opens one. A failure to open is the error. Lock waits
  // of the connection end at `deadline`, or, without one, busy_wait_limit after each begins.
  [[nodiscard]] db_result<connection_lease> acquire(
      std::chrono::steady_clock::time_point deadline = {});

  // What the pool holds now: the open connections (idle and leased) and the ids of the idle
  // ones, newest (next to be taken) first.
  struct snapshot {
    std::size_t open = 0;
    std::vector<std::uint64_t> idle;
  };
  [[nodiscard]] snapshot state() const;

 private:
  friend class connection_lease;
  friend class statement;
  friend class write_transaction;  // takes a turn of writers_ for a transaction
  // Counts `conn` as closed and closes it, outside the lock.
  void close(pooled_connection conn) noexcept;
  // A lease of `conn`, whose lock waits end at `deadline`; none when its file is no longer the
  // one at the path, and then `conn` is closed.
  [[nodiscard]] std::optional<connection_lease> lease_unless_moved(
      pooled_connection conn, std::chrono::steady_clock::time_point deadline);
  // Opens a connection to `path` and counts it.
  [[nodiscard]] db_result<connection_lease> open_new(
      const std::string& path, std::chrono::steady_clock::time_point deadline);
  // Keeps `conn` idle when there is room and it can serve any statement, else closes it
  // (outside the lock).
  void give_back(pooled_connection conn) noexcept;

  mutable std::mutex mutex_;
  // Guarded by mutex_, which is held only to read or change these, never while a connection
  // opens, closes or runs a statement:
  std::string path_;
  std::array<pooled_connection, max_idle> idle_;  // [0, idle_count_), newest last
  std::size_t idle_count_ = 0;
  std::size_t open_ = 0;  // idle and leased connections
  std::uint64_t last_id_ = 0;

  // Statements that write wait here in arrival order, one at a time, before they take SQLite's
  // write lock: SQLite's own waiting is sleeping and retrying, in which a writer may lose to
  // later ones again and again until its time runs out.
  base::fair_queue writers_{1};
  // The connection a writer passed on with its turn, until the writer it went to takes it.
  // Touched only by the holder of the writers' turn, so the queue orders every use of it.
  pooled_connection passed_on_;
};

template <class... Args>
db_result<rows> statement::query(const Args&... args) {
  static_assert((detail::bindable<Args> && ...), "bind integers or texts");
  if (owner_ == nullptr || writes_) {
    return db_error{misuse_code, owner_ == nullptr ? "the statement was released"
                                                   : "rows are read from a statement that reads"};
  }
  auto lease = owner_->acquire(std::chrono::steady_clock::now() + busy_wait_limit);
  if (!lease) {
    return lease.error();
  }
  auto stmt = lease->take_statement(sql_);
  if (!stmt) {
    return stmt.error();
  }
  if (auto bound = detail::bind_all(stmt->get(), args...); !bound) {
    lease->keep_statement(std::move(*stmt));
    return bound.error();
  }
  return rows(std::move(*lease), std::move(*stmt));
}

// The process-wide handle. main calls db.set_data_source("./database/data.db") at start-up.
extern pool db;

}  // namespace storage
