#pragma once

// The accept loop: one thread accepts; every accepted connection is served on its own thread
// (server/connection_thread.h). The socket it accepts on comes from server/listen_socket.h; a
// connection that cannot be served is answered 503 (server/refusal.h).

#include <string>
#include <string_view>

#include "server/engine.h"

namespace server {

// Listens on `address` ("localhost:8080": the host name is resolved and its first IPv4 address
// used), accepting until a lasting failure. Returns only then, with the error text
// ("listen tcp 127.0.0.1:8080: bind: Address already in use"). Passing accept failures are
// retried after 5 ms, doubling up to 1 s, each announced on standard error ("http: Accept error:
// ...; retrying in 5ms"). Out of descriptors, each failure also answers one waiting client 503
// through a descriptor held in reserve.
[[nodiscard]] std::string listen_and_serve(const engine& eng, std::string_view address);

}  // namespace server
