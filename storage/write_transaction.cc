#include "storage/write_transaction.h"

#include <chrono>
#include <utility>

#include "storage/file_identity.h"
#include "storage/row_scan.h"

namespace storage {

db_result<write_transaction> write_transaction::begin(pool& owner) {
  const auto deadline = std::chrono::steady_clock::now() + owner.lock_wait_limit();
  base::fair_queue::turn turn = owner.writers().wait_for_turn(deadline);
  if (!turn.held()) {
    return locked_error();
  }
  // The connection the writer ahead passed on with the turn, as a statement that writes takes it.
  auto lease = owner.writers().take_connection(turn, deadline);
  if (!lease) {
    return lease.error();  // the turn ends here and goes to the next writer
  }
  lease->wait_until(deadline);
  write_transaction tx(std::move(turn), std::move(*lease));
  if (auto begun = tx.exec("BEGIN IMMEDIATE"); !begun) {
    tx.open_ = false;  // nothing was begun: nothing to roll back
    return begun.error();
  }
  return tx;
}

write_transaction::write_transaction(write_transaction&& other) noexcept
    : turn_(std::move(other.turn_)),
      lease_(std::move(other.lease_)),
      open_(std::exchange(other.open_, false)) {}

write_transaction::~write_transaction() {
  if (open_ && lease_.held()) {
    if (!exec("ROLLBACK")) {
      // Still inside a transaction, or in a state nobody knows: it must not serve again.
      lease_.discard();
    }
  }
  // The connection goes back before the turn ends, so that the next writer may find it idle.
  lease_.release();
  turn_.end();
}

db_result<statement_ptr> write_transaction::take(std::string_view sql) {
  if (!open_ || !lease_.held()) {
    return db_error{misuse_code, "the transaction has ended"};
  }
  return lease_.take_statement(sql);
}

db_result<void> write_transaction::run_to_end(sqlite3_stmt* stmt) {
  for (;;) {
    auto stepped = step(stmt);
    if (!stepped) {
      lease_.note_failure(stepped.error());
      return stepped.error();
    }
    if (*stepped == SQLITE_DONE) {
      return {};
    }
  }
}

db_result<std::int64_t> write_transaction::first_integer(sqlite3_stmt* stmt) {
  auto stepped = step(stmt);
  if (!stepped) {
    lease_.note_failure(stepped.error());
    return stepped.error();
  }
  if (*stepped == SQLITE_DONE) {
    return db_error{no_row_code, "no rows in result set"};
  }
  std::int64_t value = 0;
  if (auto scanned = scan_row(stmt, value); !scanned) {
    return scanned.error();
  }
  return db_result<std::int64_t>(boost::system::in_place_value, value);
}

db_result<void> write_transaction::commit() {
  if (auto committed = exec("COMMIT"); !committed) {
    return committed;
  }
  open_ = false;
  if (file_has_moved(lease_.handle())) {
    // Committed, but into a file that is no longer at the path: for whoever reads the path the
    // write did not happen, and the caller must hear so.
    lease_.discard();
    return moved_while_writing();
  }
  return {};
}

}  // namespace storage
