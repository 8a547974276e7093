#pragma once

// What a query gives: a single_row (statement::query_row) or rows (pool::query). Each holds the
// connection its statement runs on, under a lease, from the query until it is done with it (a
// single row at its scan, rows at their release), and then keeps the statement in that
// connection's cache again, reset, so that nothing of it is left running on a connection that
// another request leases or that closes. Move-only; destroying one releases it. One belongs to
// one thread at a time (one request).

#include <utility>

#include "base/fair_queue.h"
#include "storage/connection_lease.h"
#include "storage/row_scan.h"
#include "storage/sqlite.h"

namespace storage {

// The result of statement::query_row. It holds its connection from the query until its scan,
// which releases it on success and on failure.
class single_row {
 public:
  // A row that failed before it ran: its scan gives `failure`.
  explicit single_row(db_error failure) : failure_(std::move(failure)) {}
  // Steps `stmt`, bound and taken from `lease`'s connection, once, and keeps the outcome for the
  // scan. `turn` is the writers' turn of a statement that writes (else empty), held until then.
  single_row(base::fair_queue::turn turn, connection_lease lease, statement_ptr stmt);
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
  void release() noexcept;

  base::fair_queue::turn turn_;  // held only by a statement that writes
  connection_lease lease_;
  statement_ptr stmt_;  // taken from the lease's connection, kept there again by release()
  db_error failure_;    // of the query, or of finding no row; SQLITE_OK when there is a row
};

// The rows of a query, read one after another. It holds its connection until it is released,
// which next() does by itself at the end and on a failure.
class rows {
 public:
  // The rows of `stmt`, taken from `lease`'s connection and not stepped yet.
  rows(connection_lease lease, statement_ptr stmt) noexcept
      : lease_(std::move(lease)), stmt_(std::move(stmt)) {}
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
  connection_lease lease_;
  statement_ptr stmt_;  // taken from the lease's connection, kept there again by release()
  db_error failure_;    // what ended next(); SQLITE_OK while there is none
  bool on_row_ = false;
  result_scanner scanner_;  // the declared types of the columns, from the first scan on
};

}  // namespace storage
