#include "storage/pool.h"

#include <memory>
#include <mutex>
#include <utility>

#include "storage/file_identity.h"

namespace storage {

pool db;

void pool::set_data_source(std::string path) { path_ = std::move(path); }

db_result<connection_lease> pool::acquire(std::chrono::steady_clock::time_point deadline) {
  // Asked before a connection is taken: the one call to the file system of a pooled statement
  // happens while the idle connections stay available to other requests. A connection opened
  // here keeps it as the file it opened, once SQLite confirms it.
  const file_id at_path = file_at(path_);
  for (;;) {
    pooled_connection taken;
    {
      std::scoped_lock lock(mutex_);
      if (idle_count_ != 0) {
        --idle_count_;
        taken = std::move(idle_[idle_count_]);
      }
    }
    if (!taken.handle) {
      return open_new(deadline, at_path);
    }
    const bool moved = taken.file != at_path;
    connection_lease lease(*this, std::move(taken));
    if (!moved) {
      lease.wait_until(deadline);
      return lease;
    }
    // Its file was renamed, replaced or deleted while it was idle or leased: closed as the lease
    // ends here; try the next.
    lease.discard();
  }
}

db_result<connection_lease> pool::open_new(std::chrono::steady_clock::time_point deadline,
                                           const file_id& at_path) {
  // Opening takes file system calls and three pragmas; other threads take and give back
  // connections meanwhile.
  pooled_connection conn;
  conn.wait = std::make_unique<lock_wait>();
  conn.wait->deadline = deadline;
  auto opened = open_connection(path_, conn.wait.get());
  if (!opened) {
    return opened.error();
  }
  conn.handle = std::move(*opened);
  conn.file = file_opened(conn.handle.get(), at_path);
  conn.read_only = opened_read_only(conn.handle.get());
  {
    std::scoped_lock lock(mutex_);
    ++open_;
    conn.id = ++last_id_;
  }
  return connection_lease(*this, std::move(conn));
}

void pool::give_back(pooled_connection conn) noexcept {
  bool others_stay_open = false;
  {
    std::scoped_lock lock(mutex_);
    if (conn.reusable() && idle_count_ < max_idle) {
      idle_[idle_count_++] = std::move(conn);
      return;
    }
    others_stay_open = idle_count_ == max_idle;
    --open_;
  }
  // A surplus connection under load: the idle ones keep the file open, so its close need not try
  // the checkpoint that would make the connections opening meanwhile wait.
  if (others_stay_open && conn.handle) {
    close_without_checkpoint(conn.handle.get());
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
  auto lease = acquire(std::chrono::steady_clock::now() + lock_wait_limit_);
  if (!lease) {
    return lease.error();
  }
  auto prepared = lease->take_statement(sql);
  if (!prepared) {
    return prepared.error();
  }
  const bool may_write = writes(prepared->get());
  lease->keep_statement(std::move(*prepared));  // for the call that runs it, on this connection
  return statement(*this, std::string(sql), may_write);
}

db_result<rows> pool::query(std::string_view sql) {
  auto lease = acquire(std::chrono::steady_clock::now() + lock_wait_limit_);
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

}  // namespace storage
