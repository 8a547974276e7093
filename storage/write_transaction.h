#pragma once

// A transaction that writes several statements as one: BEGIN IMMEDIATE ... COMMIT on one
// connection of the pool, run in a turn of the pool's line of writers. It waits behind the
// writes ahead of it in arrival order, like every write of the process, and no other write of
// the process runs until it ends; BEGIN IMMEDIATE takes the file's write lock at once, so what
// its statements read (whether a row exists) still holds when it commits.
//
// Ending it without commit() rolls it back, so a refused or failed step leaves the file as it
// was, on every path, exceptions included. Waiting for the turn, the connection and the file's
// locks together end the pool's lock-wait bound (busy_wait_limit in the service) after begin();
// a transaction that runs out of time fails with SQLITE_BUSY. It belongs to one thread (one
// request) and should stay short: every other writer of the process waits for it.

#include <cstdint>
#include <string_view>

#include "base/fair_queue.h"
#include "storage/connection_lease.h"
#include "storage/pool.h"
#include "storage/sqlite.h"
#include "storage/statement.h"

namespace storage {

class write_transaction {
 public:
  // Waits for the turn, takes a connection and begins. The error when any of it failed (the
  // turn's wait running out gives "database is locked").
  [[nodiscard]] static db_result<write_transaction> begin(pool& owner);

  write_transaction(write_transaction&& other) noexcept;
  write_transaction& operator=(write_transaction&&) = delete;
  write_transaction(const write_transaction&) = delete;
  write_transaction& operator=(const write_transaction&) = delete;
  // Rolls back unless committed, gives the connection back and ends the turn.
  ~write_transaction();

  // Runs `sql` to its end with one value per "?", bound as statement::exec binds them.
  template <class... Args>
  [[nodiscard]] db_result<void> exec(std::string_view sql, const Args&... args) {
    auto stmt = take(sql);
    if (!stmt) {
      return stmt.error();
    }
    db_result<void> outcome = detail::bind_all(stmt->get(), args...);
    if (outcome) {
      outcome = run_to_end(stmt->get());
    }
    lease_.keep_statement(std::move(*stmt));
    return outcome;
  }

  // The integer in the first column of the first row of `sql` with one value per "?", converted
  // by the scan rules; no_row_code when there is no row.
  template <class... Args>
  [[nodiscard]] db_result<std::int64_t> query_integer(std::string_view sql, const Args&... args) {
    auto stmt = take(sql);
    if (!stmt) {
      return stmt.error();
    }
    auto bound = detail::bind_all(stmt->get(), args...);
    db_result<std::int64_t> outcome = bound ? first_integer(stmt->get()) : bound.error();
    lease_.keep_statement(std::move(*stmt));
    return outcome;
  }

  // Commits. On failure the transaction stays open and is rolled back when it ends. A commit
  // into a file that moved meanwhile fails, as a write of the pool does.
  [[nodiscard]] db_result<void> commit();

 private:
  write_transaction(base::fair_queue::turn turn, connection_lease lease) noexcept
      : turn_(std::move(turn)), lease_(std::move(lease)) {}

  // A statement for `sql` on the transaction's connection; misuse_code once it has ended.
  [[nodiscard]] db_result<statement_ptr> take(std::string_view sql);
  [[nodiscard]] db_result<void> run_to_end(sqlite3_stmt* stmt);
  [[nodiscard]] db_result<std::int64_t> first_integer(sqlite3_stmt* stmt);

  base::fair_queue::turn turn_;
  connection_lease lease_;
  bool open_ = true;  // begun and neither committed nor rolled back
};

}  // namespace storage
