/*
 * Steps the statements of both kinds of result and ends their hold on the connection. A single row
 * is stepped once, as it is made, and its outcome waits in failure_ for the scan; a list is
 * stepped by each next(). Both end in release(), which lets go of the statement before the lease.
 */
#include "storage/results.h"

namespace storage {

single_row::single_row(base::fair_queue::turn turn, connection_lease lease, statement_ptr stmt)
    : turn_(std::move(turn)), lease_(std::move(lease)), stmt_(std::move(stmt)) {
  auto stepped = step(stmt_.get());
  if (!stepped) {
    failure_ = stepped.error();
    lease_.note_failure(failure_);
  } else if (*stepped == SQLITE_DONE) {
    failure_ = db_error{no_row_code, "no rows in result set"};
  }
}

single_row& single_row::operator=(single_row&& other) noexcept {
  if (this != &other) {
    // Must come first: a memberwise move would replace the lease before the statement that still
    // runs on its connection.
    release();
    turn_ = std::move(other.turn_);
    lease_ = std::move(other.lease_);
    stmt_ = std::move(other.stmt_);
    failure_ = std::move(other.failure_);
  }
  return *this;
}

void single_row::release() noexcept {
  lease_.keep_statement(std::move(stmt_));  // reset, so the file's lock is let go
  turn_.end();
  lease_.release();
}

bool rows::next() {
  on_row_ = false;
  if (!stmt_) {
    return false;
  }
  auto stepped = step(stmt_.get());
  if (stepped && *stepped == SQLITE_ROW) {
    on_row_ = true;
    return true;
  }
  if (!stepped) {
    failure_ = stepped.error();
    lease_.note_failure(failure_);
  }
  // Failure and plain end both release here; failure_ outlives it, so status() can still tell them
  // apart.
  release();
  return false;
}

rows& rows::operator=(rows&& other) noexcept {
  if (this != &other) {
    release();
    lease_ = std::move(other.lease_);
    stmt_ = std::move(other.stmt_);
    failure_ = std::move(other.failure_);
    on_row_ = std::exchange(other.on_row_, false);
    scanner_ = other.scanner_;
  }
  return *this;
}

void rows::release() noexcept {
  on_row_ = false;
  lease_.keep_statement(std::move(stmt_));  // reset, so the file's lock is let go
  lease_.release();
}

}  // namespace storage
