#pragma once

// Whole-buffer output on a descriptor.

#include <string_view>

namespace base {

// Writes all of `data` to `fd`, resuming after a short write or an interrupted call. Returns
// false when the descriptor refuses (closed pipe, full disk, reset socket); how much went out
// then is unknown. A log line or report is meant to go out whole, so it is one call.
[[nodiscard]] bool write_all(int fd, std::string_view data);

// The same on a socket, with send(2) and MSG_NOSIGNAL: a peer that has gone away gives false,
// never SIGPIPE, whatever the process does with that signal.
[[nodiscard]] bool send_all(int socket_fd, std::string_view data);

}  // namespace base
