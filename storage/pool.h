#pragma once

// `db`, the process-wide pool of SQLite connections. Handlers prepare statements through it
// (statement.h) and read what queries give (results.h); a connection serves them under a lease
// (connection_lease.h), and writes go through the pool's line of writers (writers_line.h).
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
//     replaced or deleted since it opened it; see file_identity.h for where this is checked).
//     Otherwise a write would land in a file nobody will read again.
//   - A connection that SQLite opened read-only, or whose statement failed as read-only, is
//     closed when given back, never kept idle: it would go on failing after the file at the path
//     became writable.
//   - Writes go one at a time, in arrival order, through the pool's line of writers; a connection
//     passed on from writer to writer with the turn counts as leased throughout and is never idle.
//   - A statement, with its wait for the line and for SQLite's locks, lasts at most the pool's
//     lock-wait bound from its call: busy_wait_limit (5000 ms), except for a pool that a unit
//     test makes with a shorter one.
// Everything here may be used from many threads at once, except that one statement, single-row
// result or result set belongs to one thread at a time (one request).

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/adaptive_mutex.h"
#include "storage/connection_lease.h"
#include "storage/results.h"
#include "storage/sqlite.h"
#include "storage/statement.h"
#include "storage/writers_line.h"

namespace storage {

class pool final : private connection_home {
 public:
  // The service's fixed rule: at most 2 idle connections, so that consecutive requests skip the
  // opening of a connection and its three pragmas. It is also why the database opens connections
  // under load: when more than 2 requests hold a connection at once, each further one finds none
  // idle and opens its own, which is closed again when it comes back to a full pool.
  static constexpr std::size_t max_idle = 2;

  pool() = default;
  explicit pool(std::string path) : path_(std::move(path)) {}
  // A pool whose statements wait for locks and for the line of writers at most `lock_wait_limit`
  // instead of busy_wait_limit: for unit tests that wait out a lock, so that they need not wait
  // the service's full time. The service and the integration tests use the default.
  pool(std::string path, std::chrono::milliseconds lock_wait_limit)
      : path_(std::move(path)), lock_wait_limit_(lock_wait_limit) {}
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;
  ~pool() = default;

  // Names the database file, relative to the working directory. Opens nothing and cannot fail;
  // the first statement opens the first connection. For start-up only: before any statement of
  // this pool, which then reads the name without the lock.
  void set_data_source(std::string path);

  // Prepares `sql` on a connection held for the call.
  [[nodiscard]] db_result<statement> prepare(std::string_view sql);

  // Prepares `sql`, which takes no parameters, and gives its rows; the connection stays with the
  // result set until it is released. A failure while stepping shows in rows::status().
  [[nodiscard]] db_result<rows> query(std::string_view sql);

  // Takes the newest idle connection whose file is still the one at the path, or opens one. A
  // failure to open is the error. Lock waits of the connection end at `deadline`, or, without
  // one, busy_wait_limit after each begins.
  [[nodiscard]] db_result<connection_lease> acquire(
      std::chrono::steady_clock::time_point deadline = {});

  // How long a statement of this pool may wait, for the line of writers and for SQLite's locks
  // together, from its call. Fixed when the pool is made.
  [[nodiscard]] std::chrono::milliseconds lock_wait_limit() const noexcept {
    return lock_wait_limit_;
  }

  // The line that the pool's statements that write go through (writers_line.h).
  [[nodiscard]] writers_line& writers() noexcept { return writers_; }

  // What the pool holds now: the open connections (idle and leased) and the ids of the idle
  // ones, newest (next to be taken) first.
  struct snapshot {
    std::size_t open = 0;
    std::vector<std::uint64_t> idle;
  };
  [[nodiscard]] snapshot state() const;

 private:
  // Opens a connection to the path, which named `at_path` just before, and counts it.
  [[nodiscard]] db_result<connection_lease> open_new(std::chrono::steady_clock::time_point deadline,
                                                     const file_id& at_path);
  // Keeps `conn` idle when there is room and it can serve any statement, else counts it out and
  // closes it (outside the lock). Where every lease of this pool ends.
  void give_back(pooled_connection conn) noexcept override;

  std::string path_;  // set before the first statement, read-only after (set_data_source)

  mutable base::adaptive_mutex mutex_;
  // Guarded by mutex_, which is held only to read or change these, never while a connection
  // opens, closes or runs a statement:
  std::array<pooled_connection, max_idle> idle_;  // [0, idle_count_), newest last
  std::size_t idle_count_ = 0;
  std::size_t open_ = 0;  // idle and leased connections
  std::uint64_t last_id_ = 0;

  const std::chrono::milliseconds lock_wait_limit_ = busy_wait_limit;  // set only when made
  // Declared last, so destroyed first: a connection it still passes on goes back to the members
  // above.
  writers_line writers_{*this};
};

// The process-wide handle. main calls db.set_data_source("./database/data.db") at start-up.
extern pool db;

}  // namespace storage
