#include "server/listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "server/connection_thread.h"
#include "server/layers/recovery.h"
#include "server/layers/request_log.h"
#include "server/listen_socket.h"
#include "server/refusal.h"

namespace server {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

void report(const std::string& text) {
  (void)base::write_all(STDERR_FILENO, server::layers::stderr_timestamp() + " " + text + "\n");
}

bool passing_accept_error(int err) {
  switch (err) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EAGAIN:
    case ETIMEDOUT:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
      return true;
    default:
      return false;
  }
}

// The wait after a passing accept failure: 5 ms after the first in a row, doubling up to 1 s;
// a successful accept starts over.
class accept_backoff {
 public:
  std::chrono::milliseconds next() {
    delay_ = delay_.count() == 0 ? std::chrono::milliseconds(5) : delay_ * 2;
    if (delay_ > std::chrono::seconds(1)) {
      delay_ = std::chrono::seconds(1);
    }
    return delay_;
  }
  void reset() { delay_ = std::chrono::milliseconds(0); }

 private:
  std::chrono::milliseconds delay_{0};
};

std::string format_backoff(std::chrono::milliseconds d) {
  return server::layers::format_latency(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

void set_connection_options(int fd) {
  const int on = 1;
  const int interval = 15;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

// Raises the soft limit on open descriptors to the hard limit. Every idle connection holds one,
// and the common soft limit of 1024 would lock every new client out long before memory or
// threads run short.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// A descriptor held in reserve, given up for a moment when no other is left, so that the client
// waiting to be accepted can be told "503 Service Unavailable" instead of waiting unanswered.
base::unique_fd open_reserve() {
  return base::unique_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

// Accepts a client already waiting, never waiting for one; invalid when there is none.
base::unique_fd accept_waiting(int listener) {
  const int flags = ::fcntl(listener, F_GETFL);
  ::fcntl(listener, F_SETFL, flags | O_NONBLOCK);
  base::unique_fd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  ::fcntl(listener, F_SETFL, flags);
  return fd;
}

// Out of descriptors: gives up the reserve for a moment to answer one client already waiting
// "503 Service Unavailable", then takes the reserve back. The accept never waits, so it cannot
// hold the freed number while no client comes. Without a reserve (it could not be taken back
// last time) it is taken again first, if there is room now.
void refuse_one_waiting(int listener, base::unique_fd& reserve) {
  if (!reserve.valid()) {
    reserve = open_reserve();
    if (!reserve.valid()) {
      return;
    }
  }
  reserve.reset();
  base::unique_fd waiting = accept_waiting(listener);
  if (waiting.valid()) {
    refuse(std::move(waiting));
  }
  reserve = open_reserve();
}

}  // namespace

std::string listen_and_serve(const engine& eng, std::string_view address) {
  raise_descriptor_limit();
  auto opened = open_listen_socket(address);
  if (auto* error = std::get_if<std::string>(&opened)) {
    return *error;
  }
  const listen_socket& where = std::get<listen_socket>(opened);
  const base::unique_fd& listener = where.fd;

  const connection_threads threads(eng);
  base::unique_fd reserve = open_reserve();
  accept_backoff backoff;
  refusal_report refusals;
  for (;;) {
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    base::unique_fd fd(
        ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC));
    if (!fd.valid()) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED) {
        continue;
      }
      const std::string text = "accept tcp " + where.shown + ": accept4: " + errno_text(err);
      if (!passing_accept_error(err)) {
        return text;
      }
      // Every passing failure is announced and waited out, out of descriptors too; the reserve
      // only adds an answer for one waiting client per failure, so that it is not left hanging.
      const std::chrono::milliseconds delay = backoff.next();
      report("http: Accept error: " + text + "; retrying in " + format_backoff(delay));
      if (err == EMFILE || err == ENFILE) {
        refuse_one_waiting(listener.get(), reserve);
      }
      std::this_thread::sleep_for(delay);
      continue;
    }
    backoff.reset();
    set_connection_options(fd.get());
    if (const std::optional<std::string> failure = threads.start(std::move(fd), peer)) {
      refusals.refused(*failure);
    } else {
      refusals.served();
    }
    if (!reserve.valid()) {
      reserve = open_reserve();  // given up while descriptors ran out; taken back when there are
    }
  }
}

}  // namespace server
