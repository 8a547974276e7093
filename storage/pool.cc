#include "storage/pool.h"

#include <utility>

#include "storage/file_identity.h"

namespace storage {

pool db;

// ---- connection_lease

connection_lease::connection_lease(connection_lease&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), conn_(std::move(other.conn_)) {}

connection_lease& connection_lease::operator=(connection_lease&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

void connection_lease::release() noexcept {
  if (owner_ == nullptr) {
    return;
  }
  std::exchange(owner_, nullptr)->give_back(std::move(conn_));
  conn_ = {};
}

void connection_lease::note_failure(const db_error& failure) noexcept {
  if (failure.code == SQLITE_READONLY) {
    discard();
  }
}

// ---- pool

void pool::set_data_source(std::string path) {
  std::scoped_lock lock(mutex_);
  path_ = std::move(path);
}

db_result<connection_lease> pool::acquire(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pooled_connection taken;
    std::string path;
    {
      std::scoped_lock lock(mutex_);
      if (idle_count_ == 0) {
        path = path_;
      } else {
        --idle_count_;
        taken = std::move(idle_[idle_count_]);
      }
    }
    if (!taken.handle) {
      return open_new(path, deadline);
    }
    if (auto lease = lease_unless_moved(std::move(taken), deadline)) {
      return std::move(*lease);
    }
    // Its file was renamed, replaced or deleted while it was idle: closed; try the next.
  }
}

std::optional<connection_lease> pool::lease_unless_moved(
    pooled_connection conn, std::chrono::steady_clock::time_point deadline) {
  if (file_has_moved(conn.handle.get())) {
    close(std::move(conn));
    return std::nullopt;
  }
  conn.wait->deadline = deadline;
  return connection_lease(this, std::move(conn));
}

db_result<connection_lease> pool::open_new(const std::string& path,
                                           std::chrono::steady_clock::time_point deadline) {
  // Opening takes file system calls and three pragmas; other threads take and give back
  // connections meanwhile.
  pooled_connection conn;
  conn.wait = std::make_unique<lock_wait>();
  conn.wait->deadline = deadline;
  auto opened = open_connection(path, conn.wait.get());
  if (!opened) {
    return opened.error();
  }
  conn.handle = std::move(*opened);
  conn.read_only = opened_read_only(conn.handle.get());
  {
    std::scoped_lock lock(mutex_);
    ++open_;
    conn.id = ++last_id_;
  }
  return connection_lease(this, std::move(conn));
}

void pool::close(pooled_connection conn) noexcept {
  {
    std::scoped_lock lock(mutex_);
    --open_;
  }
  pooled_connection{std::move(conn)};  // closed here, after the lock is let go
}

void pool::give_back(pooled_connection conn) noexcept {
  {
    std::scoped_lock lock(mutex_);
    if (conn.reusable() && idle_count_ < max_idle) {
      idle_[idle_count_++] = std::move(conn);
      return;
    }
    --open_;
  }
  // `conn` closes here, after the lock is let go.
}

pool::snapshot pool::state() const {
  snapshot out;
  std::scoped_lock lock(mutex_);
  out.open = open_;
  for (std::size_t i = idle_count_; i > 0; --i) {
    out.idle.push_back(idle_[i - 1].id);
  }
  return out;
}

db_result<statement> pool::prepare(std::string_view sql) {
  auto lease = acquire(std::chrono::steady_clock::now() + busy_wait_limit);
  if (!lease) {
    return lease.error();
  }
  auto prepared = lease->take_statement(sql);
  if (!prepared) {
    return prepared.error();
  }
  const bool may_write = writes(prepared->get());
  lease->keep_statement(std::move(*prepared));  // for the call that runs it, on this connection
  return statement(this, std::string(sql), may_write);
}

db_result<rows> pool::query(std::string_view sql) {
  auto lease = acquire(std::chrono::steady_clock::now() + busy_wait_limit);
  if (!lease) {
    return lease.error();
  }
  auto prepared = lease->take_statement(sql);
  if (!prepared) {
    return prepared.error();
  }
  if (const int wanted = parameter_count(prepared->get()); wanted != 0) {
    lease->keep_statement(std::move(*prepared));
    return db_error{SQLITE_RANGE,
                    "the statement takes " + std::to_string(wanted) + " parameters, 0 were given"};
  }
  return rows(std::move(*lease), std::move(*prepared));
}

// ---- statement

bool statement::take_writer_turn(base::fair_queue::turn& turn,
                                 std::chrono::steady_clock::time_point deadline) {
  if (owner_ == nullptr) {
    return true;  // take_connection() reports the misuse
  }
  turn = std::move(owner_->writers_.wait_until(deadline).granted);
  return turn.held();
}

db_result<connection_lease> statement::take_connection(
    const base::fair_queue::turn& turn, std::chrono::steady_clock::time_point deadline) {
  if (owner_ == nullptr) {
    return db_error{misuse_code, "the statement was released"};
  }
  if (turn.passed_on() && owner_->passed_on_.handle) {
    if (auto lease = owner_->lease_unless_moved(std::exchange(owner_->passed_on_, {}), deadline)) {
      return std::move(*lease);
    }
    // Its file moved since the last write: closed, as acquire() would.
  }
  return owner_->acquire(deadline);
}

void statement::end_writer_turn(base::fair_queue::turn& turn, connection_lease& lease) noexcept {
  if (lease.can_serve_again()) {
    leave_for_next_writer(lease);
    if (turn.pass()) {
      return;  // passed_on_ belongs to the next writer now
    }
    // Nobody waits: the connection goes back to the pool with the lease.
    lease = connection_lease(owner_, std::exchange(owner_->passed_on_, {}));
  }
  turn.end();
}

void statement::leave_for_next_writer(connection_lease& lease) noexcept {
  pool* const owner = std::exchange(lease.owner_, nullptr);
  owner->passed_on_ = std::exchange(lease.conn_, {});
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
    return run_on(*lease, call, call.deadline);
  }
  auto waited = owner_->writers_.wait_until(call.deadline, &call);
  if (waited.work_done) {     // the holder of a turn ran it
    call.tell_after.clear();  // the threads of the writes run after it in its group
    return std::move(call.outcome);
  }
  if (!waited.granted.held()) {
    return locked();
  }
  auto lease = take_connection(waited.granted, call.deadline);
  if (!lease) {
    return lease.error();  // the turn goes to the next writer, which tries for itself
  }
  auto outcome = run_on(*lease, call, call.deadline);
  const auto ran = run_waiting_writes(waited.granted, *lease);
  end_writer_turn(waited.granted, *lease);
  return outcome;  // `ran` tells the threads whose writes this one ran
}

db_result<void> statement::run_on(connection_lease& lease, const exec_call& call,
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
  lease.keep_statement(std::move(*stmt));  // reset: SQLite's lock is free again
  return outcome;
}

std::vector<base::fair_queue::claimed_work> statement::run_waiting_writes(
    base::fair_queue::turn& turn, connection_lease& lease) {
  std::vector<base::fair_queue::claimed_work> ran;  // run and not yet told
  for (std::size_t count = 0; count < max_writes_per_turn; ++count) {
    if (!lease.can_serve_again()) {
      break;  // the connection serves no more: each waiting writer takes its own
    }
    auto claimed = turn.claim();
    if (!claimed) {
      break;  // nobody waits, or the next one wants the turn itself
    }
    auto& other = *static_cast<exec_call*>(claimed.work());
    const auto now = std::chrono::steady_clock::now();
    if (now >= other.deadline) {
      other.outcome = locked();
    } else {
      other.outcome = run_on(lease, other, now);  // gives up at the first conflicting lock
      if (!other.outcome && other.outcome.error().code == SQLITE_BUSY) {
        // Nothing was written. Its own thread waits for the lock, with the turn.
        if (lease.can_serve_again()) {
          leave_for_next_writer(lease);
        } else {
          lease.release();
        }
        turn.pass_to(claimed);
        break;
      }
    }
    if (ran.empty()) {
      ran.reserve(writes_per_group);
    }
    ran.push_back(std::move(claimed));
    if (ran.size() == writes_per_group) {
      tell_group(ran);
    }
  }
  return ran;
}

void statement::tell_group(std::vector<base::fair_queue::claimed_work>& group) {
  base::fair_queue::claimed_work first = std::move(group.front());
  // Moved whole (the first place now empty), so the others are handed on without a copy.
  static_cast<exec_call*>(first.work())->tell_after = std::move(group);
  group.clear();   // moved from: valid, and empty now for sure
  first.finish();  // its thread may end the call at once: nothing here touches it again
}

db_result<void> statement::run_to_end(connection_lease& lease, sqlite3_stmt* stmt) {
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

void statement::release() noexcept { owner_ = nullptr; }

// ---- single_row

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

// ---- rows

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
