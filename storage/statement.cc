#include "storage/statement.h"

#include "storage/file_identity.h"
#include "storage/pool.h"
#include "storage/writers_line.h"

namespace storage {
namespace {

// Steps `stmt`, taken from `lease`, until it is done, then resets it. A write whose file moved
// while it ran fails, since it did not land in the file at the path.
db_result<void> run_to_end(connection_lease& lease, sqlite3_stmt* stmt) {
  db_result<void> outcome;
  for (;;) {
    auto stepped = step(stmt);
    if (!stepped) {
      lease.note_failure(stepped.error());
      outcome = stepped.error();
      break;
    }
    if (*stepped == SQLITE_DONE) {
      break;
    }
  }
  reset(stmt);
  if (outcome && writes(stmt) && file_has_moved(lease.handle())) {
    // Committed, but into a file that is no longer at the path: for whoever reads the path the
    // write did not happen, and the caller must hear so.
    lease.discard();
    return moved_while_writing();
  }
  return outcome;
}

}  // namespace

db_result<void> run_call(connection_lease& lease, const exec_call& call,
                         std::chrono::steady_clock::time_point lock_deadline) {
  lease.wait_until(lock_deadline);
  auto stmt = lease.take_statement(call.sql);
  if (!stmt) {
    return stmt.error();
  }
  db_result<void> outcome = call.bind(stmt->get(), call.values);
  if (outcome) {
    outcome = run_to_end(lease, stmt->get());
  }
  if (!outcome && outcome.error().out_of_space && writes(stmt->get())) {
    // The write was rolled back. What usually fills the disk is the write-ahead log, which
    // grows until its automatic checkpoint at 1000 pages; short of that it never shrinks, so
    // without a checkpoint every later write would fail the same way, also after a restart.
    // Cutting the log waits for the readers that still use it (within this write's own time),
    // as they started before the copy; readers that start after it read the file alone.
    (void)checkpoint_log(lease.handle());           // its failure leaves the log as it was
    outcome = call.bind(stmt->get(), call.values);  // the reset dropped the values
    if (outcome) {
      outcome = run_to_end(lease, stmt->get());
    }
  }
  lease.keep_statement(std::move(*stmt));  // reset: SQLite's lock is free again
  return outcome;
}

std::chrono::steady_clock::time_point statement::deadline_from_now() const noexcept {
  // A released statement fails before it waits for anything; its deadline is never used.
  const auto limit = owner_ == nullptr ? busy_wait_limit : owner_->lock_wait_limit();
  return std::chrono::steady_clock::now() + limit;
}

bool statement::take_writer_turn(base::fair_queue::turn& turn,
                                 std::chrono::steady_clock::time_point deadline) {
  if (owner_ == nullptr) {
    return true;  // take_connection() reports the misuse
  }
  turn = owner_->writers().wait_for_turn(deadline);
  return turn.held();
}

db_result<connection_lease> statement::take_connection(
    const base::fair_queue::turn& turn, std::chrono::steady_clock::time_point deadline) {
  if (owner_ == nullptr) {
    return db_error{misuse_code, "the statement was released"};
  }
  return owner_->writers().take_connection(turn, deadline);
}

db_result<void> statement::run(exec_call& call) {
  if (owner_ == nullptr) {
    return db_error{misuse_code, "the statement was released"};
  }
  if (!writes_) {
    auto lease = owner_->acquire(call.deadline);
    if (!lease) {
      return lease.error();
    }
    return run_call(*lease, call, call.deadline);
  }
  return owner_->writers().run(call);
}

void statement::release() noexcept { owner_ = nullptr; }

}  // namespace storage
