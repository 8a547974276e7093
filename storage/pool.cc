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

// ---- pool

void pool::set_data_source(std::string path) {
  std::scoped_lock lock(mutex_);
  path_ = std::move(path);
}

db_result<connection_lease> pool::acquire() {
  std::string path;
  {
    std::scoped_lock lock(mutex_);
    if (idle_count_ > 0) {
      --idle_count_;
      return connection_lease(this, std::move(idle_[idle_count_]));
    }
    path = path_;
  }
  // Opening takes file system calls and three pragmas; other threads take and give back
  // connections meanwhile.
  auto opened = open_connection(path);
  if (!opened) {
    return opened.error();
  }
  pooled_connection conn{std::move(*opened), 0};
  {
    std::scoped_lock lock(mutex_);
    ++open_;
    conn.id = ++last_id_;
  }
  return connection_lease(this, std::move(conn));
}

void pool::give_back(pooled_connection conn) noexcept {
  {
    std::scoped_lock lock(mutex_);
    if (idle_count_ < max_idle) {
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
  auto lease = acquire();
  if (!lease) {
    return lease.error();
  }
  auto prepared = storage::prepare(lease->handle(), sql);
  if (!prepared) {
    return prepared.error();
  }
  return statement(this, std::string(sql), std::move(*prepared), lease->id());
}

db_result<rows> pool::query(std::string_view sql) {
  auto lease = acquire();
  if (!lease) {
    return lease.error();
  }
  auto prepared = storage::prepare(lease->handle(), sql);
  if (!prepared) {
    return prepared.error();
  }
  if (parameter_count(prepared->get()) != 0) {
    return db_error{SQLITE_RANGE, "the statement takes " +
                                      std::to_string(parameter_count(prepared->get())) +
                                      " parameters, 0 were given"};
  }
  return rows(std::move(*lease), std::move(*prepared));
}

// ---- statement

db_result<connection_lease> statement::ready_on_connection() {
  if (owner_ == nullptr) {
    return db_error{misuse_code, "the statement was released"};
  }
  auto lease = owner_->acquire();
  if (!lease) {
    return lease.error();
  }
  if (!prepared_ || prepared_on_ != lease->id()) {
    // Another connection than the one it was prepared on: prepare it here.
    prepared_.reset();
    auto again = storage::prepare(lease->handle(), sql_);
    if (!again) {
      return again.error();
    }
    prepared_ = std::move(*again);
    prepared_on_ = lease->id();
  }
  return lease;
}

db_result<void> statement::run_to_end() {
  db_result<void> outcome;
  for (;;) {
    auto stepped = step(prepared_.get());
    if (!stepped) {
      outcome = stepped.error();
      break;
    }
    if (*stepped == SQLITE_DONE) {
      break;
    }
  }
  reset(prepared_.get());
  return outcome;
}

void statement::release() noexcept {
  prepared_.reset();
  owner_ = nullptr;
}

// ---- single_row

single_row::single_row(connection_lease lease, statement_ptr stmt)
    : lease_(std::move(lease)), stmt_(std::move(stmt)) {
  auto stepped = step(stmt_.get());
  if (!stepped) {
    failure_ = stepped.error();
  } else if (*stepped == SQLITE_DONE) {
    failure_ = db_error{no_row_code, "no rows in result set"};
  }
}

single_row& single_row::operator=(single_row&& other) noexcept {
  if (this != &other) {
    release();
    lease_ = std::move(other.lease_);
    stmt_ = std::move(other.stmt_);
    failure_ = std::move(other.failure_);
  }
  return *this;
}

void single_row::release() noexcept {
  stmt_.reset();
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
  stmt_.reset();
  lease_.release();
}

}  // namespace storage
