#include "base/fd_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace base {
namespace {

// `put` writes some of the bytes it is given and returns the count, or -1 with errno set.
template <class Put>
bool put_all(std::string_view data, Put put) {
  while (!data.empty()) {
    const ssize_t n = put(data);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool write_all(int fd, std::string_view data) {
  return put_all(data, [fd](std::string_view d) { return ::write(fd, d.data(), d.size()); });
}

bool send_all(int socket_fd, std::string_view data) {
  return put_all(data, [socket_fd](std::string_view d) {
    return ::send(socket_fd, d.data(), d.size(), MSG_NOSIGNAL);
  });
}

}  // namespace base
