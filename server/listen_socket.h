#pragma once

// The listening socket: the address the service listens on, resolved, and a socket bound to it.

#include <string>
#include <string_view>
#include <variant>

#include "base/unique_fd.h"

namespace server {

// A socket bound and listening, with the address it listens on as the logs show it.
struct listen_socket {
  base::unique_fd fd;
  std::string shown;  // "127.0.0.1:8080", "[::1]:8080"
};

// Resolves `address` ("localhost:8080": the first IPv4 address the host name gives, else its
// first address of any family) and listens there with address reuse and the system's largest
// backlog. On failure, the error text ("listen tcp 127.0.0.1:8080: bind: Address already in
// use", "listen tcp nowhere:8080: lookup nowhere: ...").
[[nodiscard]] std::variant<listen_socket, std::string> open_listen_socket(std::string_view address);

}  // namespace server
