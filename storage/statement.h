#pragma once

// A prepared statement of the pool, and one call of it as any thread may run it.
//
// A statement's SQLite handle is used only under the lease of the connection it was prepared on:
// taken from that connection's statement cache (or prepared there) when a call starts, and kept in
// that cache again, reset, when the call ends (for a single-row result, at its scan; for a result
// set, at its release). Between calls a statement holds only its text, so nothing of it is left on
// a connection that another request leases or that closes.
//
// A statement that reads runs on a connection of its own, taken from the pool for the call. One
// that writes goes through the pool's line of writers (writers_line.h), which may run it on the
// thread of the writer ahead of it.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/fair_queue.h"
#include "storage/connection_lease.h"
#include "storage/results.h"
#include "storage/sqlite.h"

namespace storage {

class pool;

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

// One call of statement::exec(), as any thread may run it: the text, the caller's values (bound
// by `bind`), its time limit, and the outcome, set by whoever ran it. It lives on the caller's
// stack until the call returns; the writers' line hands a pointer to it from thread to thread.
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

// Runs `call` on `lease` to its end, waiting for locks until `lock_deadline`, and keeps its
// statement in the connection's cache again, reset, so that no lock is held on return. A step
// that fails read-only marks the connection to be closed when given back; a write that committed
// into a file that moved meanwhile fails with moved_while_writing() (file_identity.h) and marks
// it too. A write that fails for lack of room on the disk checkpoints the file's write-ahead log
// (checkpoint_log in sqlite.h) and runs once more, since the log is what usually took the room
// (log_room.h). The outcome is the call's, not stored in it.
[[nodiscard]] db_result<void> run_call(connection_lease& lease, const exec_call& call,
                                       std::chrono::steady_clock::time_point lock_deadline);

// What a statement that waited out its time gets, in SQLite's words.
[[nodiscard]] inline db_error locked_error() { return db_error{SQLITE_BUSY, "database is locked"}; }

// A prepared statement. It belongs to the pool, not to a connection: it is prepared on the
// connection that served pool::prepare(), and again on any other connection that later runs it,
// unless that connection has it in its statement cache. Move-only; destroying it releases it.
class statement {
 public:
  // A statement of `owner` for `sql`, as pool::prepare() makes one once `sql` prepared there;
  // `writes` says whether running it may change the file, so whether it goes through the line of
  // writers.
  statement(pool& owner, std::string sql, bool writes)
      : owner_(&owner), sql_(std::move(sql)), writes_(writes) {}
  statement(statement&&) noexcept = default;
  statement& operator=(statement&&) noexcept = default;

  // Runs the statement to its end with one value per "?": std::int64_t (or another signed
  // integer) is bound as a 64-bit integer, std::string / std::string_view / const char* as text.
  // Holds a connection for the call only. The new row's number and the count of changed rows are
  // not reported.
  // A statement that writes first waits its turn behind the other writers of the pool, then
  // takes a connection and SQLite's lock; all of it together lasts at most the pool's lock-wait
  // bound (pool::lock_wait_limit(), busy_wait_limit in the service) from the call, after which it
  // fails as SQLite does, with SQLITE_BUSY and "database is locked".
  // Each write is its own statement and transaction, run in arrival order, but not always on the
  // caller's thread: a writer whose turn came runs its own write, then the writes waiting behind
  // it, each with its own values, time limit and outcome, on the same connection, and passes that
  // connection on with the turn (see writers_line.h).
  template <class... Args>
  [[nodiscard]] db_result<void> exec(const Args&... args) {
    static_assert((detail::bindable<Args> && ...), "bind integers or texts");
    using values_type = std::tuple<const Args&...>;
    const values_type values(args...);
    exec_call call;
    call.sql = sql_;
    call.deadline = deadline_from_now();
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
    const auto deadline = deadline_from_now();
    base::fair_queue::turn turn;
    if (writes_ && !take_writer_turn(turn, deadline)) {
      return single_row(locked_error());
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
  [[nodiscard]] db_result<rows> query(const Args&... args) {
    static_assert((detail::bindable<Args> && ...), "bind integers or texts");
    if (owner_ == nullptr || writes_) {
      return db_error{misuse_code, owner_ == nullptr ? "the statement was released"
                                                     : "rows are read from a statement that reads"};
    }
    base::fair_queue::turn no_turn;  // a read takes a connection of its own
    auto lease = take_connection(no_turn, deadline_from_now());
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

  // Finalizes the statement; later calls fail with misuse_code. Harmless twice.
  void release() noexcept;

 private:
  // The end of a call's time that starts now: the pool's lock-wait bound from now.
  [[nodiscard]] std::chrono::steady_clock::time_point deadline_from_now() const noexcept;
  // exec() for any statement: a read on a connection of its own, a write through the line.
  [[nodiscard]] db_result<void> run(exec_call& call);
  // Waits in the pool's line of writers until `deadline`; false when it passed first.
  [[nodiscard]] bool take_writer_turn(base::fair_queue::turn& turn,
                                      std::chrono::steady_clock::time_point deadline);
  // Takes a connection, whose lock waits end at `deadline`: the one passed on with `turn` when
  // it was, else one from the pool.
  [[nodiscard]] db_result<connection_lease> take_connection(
      const base::fair_queue::turn& turn, std::chrono::steady_clock::time_point deadline);

  pool* owner_ = nullptr;  // null once released
  std::string sql_;
  bool writes_ = false;  // whether it may change the file, so queues behind writers
};

}  // namespace storage
