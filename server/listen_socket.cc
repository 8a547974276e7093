/*
 * Turns a "host:port" text into a socket that is ready for accept. `open_listen_socket` runs two
 * steps in order: `resolve` picks one address and copies it out of the resolver's list, then
 * `bind_and_listen` creates the socket for it. Each step returns either its result or a finished
 * error text, and the first error ends the work and is passed on unchanged. Only the chosen
 * address is tried; a failed bind does not move on to the next one.
 */
#include "server/listen_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <utility>

namespace server {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// The address chosen for listening: the first IPv4 address the host name gives, else the first
// address of any family.
struct listen_address {
  // Large enough for an address of any family, and a copy, so it outlives the resolver's list.
  sockaddr_storage addr{};
  socklen_t addr_len = 0;
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  std::string shown;  // "127.0.0.1:8080", "[::1]:8080"
};

// Resolves "host:port"; the error text on failure.
std::variant<listen_address, std::string> resolve(std::string_view address) {
  // The last colon separates the port, so colons within the host stay with it: "::1:8080" gives
  // "::1" and "8080". Without a colon the whole text is the host and the port is empty.
  const size_t colon = address.rfind(':');
  const std::string host(address.substr(0, colon));
  const std::string port(colon == std::string_view::npos ? "" : address.substr(colon + 1));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver could list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int gai = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (gai != 0) {
    return "listen tcp " + std::string(address) + ": lookup " + host + ": " + gai_strerror(gai);
  }
  // Frees the list on return; `chosen` points into it, so what is needed later is copied into
  // `out`.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> results(found, &::freeaddrinfo);
  const addrinfo* chosen = found;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      chosen = a;
      break;
    }
  }
  listen_address out;
  std::memcpy(&out.addr, chosen->ai_addr, chosen->ai_addrlen);
  out.addr_len = chosen->ai_addrlen;
  out.family = chosen->ai_family;
  out.socktype = chosen->ai_socktype;
  out.protocol = chosen->ai_protocol;
  char host_text[INET6_ADDRSTRLEN] = "";
  if (chosen->ai_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr,
                host_text, sizeof host_text);
  } else if (chosen->ai_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr)->sin6_addr,
                host_text, sizeof host_text);
  }
  // The brackets keep the address's own colons apart from the one before the port. The port is
  // shown as the caller wrote it.
  out.shown = chosen->ai_family == AF_INET6 ? "[" + std::string(host_text) + "]:" + port
                                            : std::string(host_text) + ":" + port;
  return out;
}

// Reads the kernel's limit and caps it at 65535: 4096 is used as it is, 100000 becomes 65535. If
// the file cannot be read or holds no positive number, the compiled-in SOMAXCONN serves.
int listen_backlog() {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  long n = 0;
  if (in >> n && n > 0) {
    return n > 65535 ? 65535 : static_cast<int>(n);
  }
  return SOMAXCONN;
}

// A socket bound to `where` and listening, with address reuse; the error text on failure.
std::variant<base::unique_fd, std::string> bind_and_listen(const listen_address& where) {
  const std::string listen_error = "listen tcp " + where.shown + ": ";
  base::unique_fd fd(::socket(where.family, where.socktype | SOCK_CLOEXEC, where.protocol));
  if (!fd.valid()) {
    return listen_error + "socket: " + errno_text(errno);
  }
  // Must be set before `bind` to have effect there; it lets a restarted service take its port
  // while old connections linger in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&where.addr), where.addr_len) != 0) {
    return listen_error + "bind: " + errno_text(errno);
  }
  if (::listen(fd.get(), listen_backlog()) != 0) {
    return listen_error + "listen: " + errno_text(errno);
  }
  return fd;
}

}  // namespace

std::variant<listen_socket, std::string> open_listen_socket(std::string_view address) {
  auto resolved = resolve(address);
  if (auto* error = std::get_if<std::string>(&resolved)) {
    return *error;
  }
  listen_address& where = std::get<listen_address>(resolved);
  auto bound = bind_and_listen(where);
  if (auto* error = std::get_if<std::string>(&bound)) {
    return *error;
  }
  // `where.shown` can be moved out now because `bind_and_listen`, which needs it for its error
  // texts, is done.
  return listen_socket{std::move(std::get<base::unique_fd>(bound)), std::move(where.shown)};
}

}  // namespace server
