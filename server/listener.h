#pragma once

// The accept loop: one thread accepts; every accepted connection is served on its own detached
// thread (with an explicit, small stack) by serve_connection (server/connection.h).

#include <cstddef>
#include <string>
#include <string_view>

#include "server/engine.h"

namespace server {

// Stack of every connection thread. Handlers, SQLite and the recovery report's trace
// symbolisation must fit; idle connections touch only a few pages of it.
constexpr std::size_t connection_stack_size = 256 * 1024;

// Listens on `address` ("localhost:8080": the host name is resolved and its first IPv4 address
// used), accepting until a lasting failure. Returns only then, with the error text
// ("listen tcp 127.0.0.1:8080: bind: Address already in use"). Passing accept failures are
// retried after 5 ms, doubling up to 1 s, each announced on standard error.
[[nodiscard]] std::string listen_and_serve(const engine& eng, std::string_view address);

}  // namespace server
