#pragma once

// One client's connection: requests read one after another from a blocking socket, each handed
// to the engine and answered before the next is read. Requests that cannot be parsed are answered
// here and close the connection; they reach neither the engine nor the request log. No time-outs:
// a connection stays open for as long as its client keeps it.

#include <cstdint>
#include <string>

#include "server/engine.h"

namespace server {

// The largest request head accepted: 1 MiB of headers plus 4 KiB of slack. A larger head is
// answered 431 and the connection closed.
constexpr std::uint32_t max_head_size = (1u << 20) + 4096;

// Serves the connection `fd` (taken over and closed at the end) on the calling thread until the
// client closes it, asks for it to close, or sends something unparsable. `remote_host` and
// `remote_port` are the peer's address, for the request state. Never throws.
void serve_connection(const engine& eng, int fd, std::string remote_host,
                      std::uint16_t remote_port) noexcept;

}  // namespace server
