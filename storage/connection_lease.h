#pragma once

// A pooled connection and the lease under which one statement, single-row result or result set
// uses it. A connection is either idle in its pool or held by exactly one lease, which gives it
// back to where it came from (its connection_home) when the lease ends: when it is released,
// destroyed or assigned over. A connection passed from writer to writer with the writers' turn
// stays under one lease throughout, moved from writer to writer, so it is never idle meanwhile.
// A lease belongs to one thread at a time; its home may be given connections back from many.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "storage/file_identity.h"
#include "storage/sqlite.h"
#include "storage/statement_cache.h"

namespace storage {

// One open connection and the number the pool gave it when it was opened (1, 2, ...), by which
// a statement knows whether it was prepared on this connection.
struct pooled_connection {
  // Declared before the handle, so that it outlives the connection whose busy handler uses it.
  std::unique_ptr<lock_wait> wait;
  connection_ptr handle;
  statement_cache statements;  // declared after the handle: finalized before it closes
  file_id file;                // the file it opened (file_identity.h)
  std::uint64_t id = 0;
  bool read_only = false;  // SQLite opened the file for reading only
  bool discard = false;    // close it when it comes back, whatever the room in the pool

  // Whether it may serve another statement (whether its file moved is asked when it is taken).
  [[nodiscard]] bool reusable() const noexcept { return !discard && !read_only; }
};

// Where a leased connection goes when its lease ends: the pool that opened it.
class connection_home {
 public:
  // Takes `conn` back, to keep it idle or to close it. Called once for each lease that held a
  // connection, from the thread that ends the lease; must be safe from many threads at once.
  virtual void give_back(pooled_connection conn) noexcept = 0;

 protected:
  connection_home() = default;
  ~connection_home() = default;  // not owned through this interface
  connection_home(const connection_home&) = default;
  connection_home& operator=(const connection_home&) = default;
};

// A connection taken from its home; gives it back when destroyed or released. Move-only.
class connection_lease {
 public:
  connection_lease() = default;
  // A lease of `conn`, which `home` opened and takes back when the lease ends.
  connection_lease(connection_home& home, pooled_connection conn) noexcept
      : home_(&home), conn_(std::move(conn)) {}
  connection_lease(connection_lease&& other) noexcept;
  connection_lease& operator=(connection_lease&& other) noexcept;
  connection_lease(const connection_lease&) = delete;
  connection_lease& operator=(const connection_lease&) = delete;
  ~connection_lease() { release(); }

  [[nodiscard]] sqlite3* handle() const noexcept { return conn_.handle.get(); }
  [[nodiscard]] std::uint64_t id() const noexcept { return conn_.id; }
  [[nodiscard]] bool held() const noexcept { return home_ != nullptr; }
  // Whether it holds a connection that may serve another statement.
  [[nodiscard]] bool can_serve_again() const noexcept { return held() && conn_.reusable(); }
  // Gives the connection back now; harmless when nothing is held.
  void release() noexcept;
  // Readies the held connection for a statement whose lock waits end at `deadline`, unless its
  // file is no longer the one at the path (file_identity.h): then the connection is given back
  // to be closed, never kept, and the lease holds nothing. Whether it still holds the connection.
  // For a connection passed on from writer to writer; the pool checks the ones it hands out.
  [[nodiscard]] bool ready_unless_moved(std::chrono::steady_clock::time_point deadline) noexcept;
  // Notes a failure of a statement on this connection: after a read-only failure the connection
  // is closed when given back, since it would fail the same way once the file is writable.
  void note_failure(const db_error& failure) noexcept;
  // Closes the connection when it is given back instead of keeping it idle.
  void discard() noexcept { conn_.discard = true; }
  // The time until which the statement running on it may wait for locks on the file.
  void wait_until(std::chrono::steady_clock::time_point deadline) noexcept {
    conn_.wait->deadline = deadline;
  }
  // A statement for `sql` on this connection, from its cache or prepared now.
  [[nodiscard]] db_result<statement_ptr> take_statement(std::string_view sql) {
    return conn_.statements.take(conn_.handle.get(), sql);
  }
  // Keeps a statement taken from this connection for its next take, reset.
  void keep_statement(statement_ptr stmt) noexcept {
    if (held()) {
      conn_.statements.keep(std::move(stmt));
    }  // else `stmt` is finalized here
  }

 private:
  connection_home* home_ = nullptr;
  pooled_connection conn_;
};

}  // namespace storage
