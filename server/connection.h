#pragma once

// One client's connection: requests read one after another from a blocking socket, each handed
// to the engine and answered before the next is read. Requests that cannot be parsed are answered
// here and close the connection; they reach neither the engine nor the request log. No time-outs:
// a connection stays open for as long as its client keeps it.

#include <chrono>
#include <cstdint>
#include <string>

#include "server/engine.h"

namespace server {

// The largest request head accepted: 1 MiB of headers plus 4 KiB of slack. A larger head is
// answered 431 and the connection closed.
constexpr std::uint32_t max_head_size = (1u << 20) + 4096;

// The largest request body accepted. No record comes near it; a larger body is answered 413 and
// the connection closed, before any of it is read when Content-Length declares it, and as soon
// as a chunked body passes it. Without a bound one request could take all the memory.
constexpr std::uint64_t max_body_size = std::uint64_t{64} << 20;

// After this long without a byte from its client a connection counts as waiting: its thread lets
// go of what only a request needs (the empty read buffer, the request arena's block, the stack
// pages below the wait) and then waits without limit. Long next to the gap between the requests
// of a busy client, which therefore never pays for it; short, since what many connections that
// were busy a moment ago still hold is memory the process keeps after they all fall quiet.
constexpr std::chrono::milliseconds quiet_after{20};

// Serves the connection `fd` (taken over and closed at the end) on the calling thread until the
// client closes it, asks for it to close, or sends something unparsable. `remote_host` and
// `remote_port` are the peer's address, for the request state. Never throws.
void serve_connection(const engine& eng, int fd, std::string remote_host,
                      std::uint16_t remote_port) noexcept;

// Writes a plain-text reply of the server itself on the socket `fd` ("431 Request Header Fields
// Too Large" as status line and body) announcing "Connection: close"; the caller closes. Gives
// false when the socket refused it.
bool send_error_reply(int fd, int status, unsigned http_minor);

}  // namespace server
