#pragma once

// Starting the thread that serves one accepted connection: detached, with an explicit, small
// stack, running serve_connection (server/connection.h); and giving back the part of that stack
// a waiting connection does not use.

#include <pthread.h>
#include <sys/socket.h>

#include <cstddef>
#include <optional>
#include <string>

#include "base/unique_fd.h"
#include "server/engine.h"

namespace server {

// Stack of every connection thread. Handlers, SQLite and the recovery report's trace
// symbolisation must fit; a waiting connection keeps only the pages its wait uses
// (release_unused_stack).
constexpr std::size_t connection_stack_size = 256 * 1024;

// On a connection thread, gives the pages of its stack wholly below the caller's frame back to
// the system (they read as zeros when next touched), so that a connection waiting for its
// client holds only the pages of its wait, not those of the deepest request it served. Pages
// below the stack pointer hold nothing live. Does nothing on other threads. Never fails.
void release_unused_stack() noexcept;

// Starts connection threads for `eng`, which must outlive every thread started. Each thread
// makes itself a batch thread to the scheduler (where the system allows) and serves its
// connection until the client goes.
class connection_threads {
 public:
  explicit connection_threads(const engine& eng);
  ~connection_threads();
  connection_threads(const connection_threads&) = delete;
  connection_threads& operator=(const connection_threads&) = delete;

  // Starts the thread that serves `fd`, accepted from `peer`; the thread owns the descriptor.
  // When no thread can be started the client is answered 503 (server/refusal.h) and the failure
  // given.
  [[nodiscard]] std::optional<std::string> start(base::unique_fd fd,
                                                 const sockaddr_storage& peer) const;

 private:
  const engine& eng_;
  pthread_attr_t attributes_;  // detached, with connection_stack_size
};

}  // namespace server
