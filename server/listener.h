#pragma once

// The listener: one thread accepts; every accepted connection is served on its own detached
// thread (with an explicit, small stack) that reads requests one after another from a blocking
// socket, hands each to the engine, and writes the reply. Requests that cannot be parsed are
// answered here and close the connection; they reach neither the engine nor the request log.
// No time-outs: a connection stays open for as long as its client keeps it.

#include <cstdint>
#include <string>
#include <string_view>

#include "server/engine.h"

namespace server {

// Stack of every connection thread. Handlers, SQLite and the recovery report's trace
// symbolisation must fit; idle connections touch only a few pages of it.
constexpr std::size_t connection_stack_size = 256 * 1024;

// The largest request head accepted: 1 MiB of headers plus 4 KiB of slack. A larger head is
// answered 431 and the connection closed.
constexpr std::uint32_t max_head_size = (1u << 20) + 4096;

// Listens on `address` ("localhost:8080": the host name is resolved and its first IPv4 address
// used), accepting until a lasting failure. Returns only then, with the error text
// ("listen tcp 127.0.0.1:8080: bind: Address already in use"). Passing accept failures are
// retried after 5 ms, doubling up to 1 s, each announced on standard error.
[[nodiscard]] std::string listen_and_serve(const engine& eng, std::string_view address);

// Serves the connection `fd` (taken over and closed at the end) on the calling thread until the
// client closes it, asks for it to close, or sends something unparsable. `remote_host` and
// `remote_port` are the peer's address, for the request state.
void serve_connection(const engine& eng, int fd, std::string remote_host,
                      std::uint16_t remote_port) noexcept;

}  // namespace server
