#include "storage/pool.h"

#include <utility>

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
    if (!file_has_moved(taken.handle.get())) {
      taken.wait->deadline = deadline;
      return connection_lease(this, std::move(taken));
    }
    // Its file was renamed, replaced or deleted while it was idle: close it (outside the lock)
    // and try the next one.
    {
      std::scoped_lock lock(mutex_);
      --open_;
    }
  }
}

db_result<connection_lease> pool::open_new(const std::string& path,
                                           std::chrono::steady_clock::time_point deadline) {
  // Opening takes file system calls and three pragmas; other threads take and give back
  // connections meanwhile.
  auto opened = open_connection(path);
  if (!opened) {
    return opened.error();
  }
  pooled_connection conn;
  conn.wait = std::make_unique<lock_wait>();
  conn.wait->deadline = deadline;
  conn.handle = std::move(*opened);
  set_lock_wait(conn.handle.get(), conn.wait.get());
  conn.read_only = opened_read_only(conn.handle.get());
  {
    std::scoped_lock lock(mutex_);
    ++open_;
    conn.id = ++last_id_;
  }
  return connection_lease(this, std::move(conn));
}

void pool::give_back(pooled_connection conn) noexcept {
  // Whether its file moved is asked when it is taken again, which must ask anyway.
  const bool reusable = !conn.discard && !conn.read_only;
  {
    std::scoped_lock lock(mutex_);
    if (reusable && idle_count_ < max_idle) {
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
    return true;  // ready_on_connection() reports the misuse
  }
  turn = owner_->writers_.wait_until(deadline);
  return turn.held();
}

db_result<connection_lease> statement::take_connection(
    std::chrono::steady_clock::time_point deadline) {
  if (owner_ == nullptr) {
    return db_error{misuse_code, "the statement was released"};
  }
  return owner_->acquire(deadline);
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
    return db_error{SQLITE_READONLY,
                    "the database file was moved or deleted while the statement wrote to it"};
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
  if (stmt_) {
    lease_.keep_statement(std::move(stmt_));  // reset, so the file's lock is let go
  }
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
  if (stmt_) {
    lease_.keep_statement(std::move(stmt_));  // reset, so the file's lock is let go
  }
  lease_.release();
}

}  // namespace storage
