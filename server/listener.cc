#include "server/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "base/fd_io.h"
#include "base/unique_fd.h"
#include "server/connection.h"
#include "server/layers/recovery.h"
#include "server/layers/request_log.h"

namespace server {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

void report(const std::string& text) {
  (void)base::write_all(STDERR_FILENO, server::layers::stderr_timestamp() + " " + text + "\n");
}

// What a connection thread is started with; the thread takes it over.
struct connection_start {
  const engine* eng;
  base::unique_fd fd;
  std::string remote_host;
  std::uint16_t remote_port;
};

// The attributes every connection thread is created with: detached, with the explicit stack.
class thread_attributes {
 public:
  explicit thread_attributes(std::size_t stack_size) {
    pthread_attr_init(&attr_);
    pthread_attr_setstacksize(&attr_, stack_size);
    pthread_attr_setdetachstate(&attr_, PTHREAD_CREATE_DETACHED);
  }
  ~thread_attributes() { pthread_attr_destroy(&attr_); }
  thread_attributes(const thread_attributes&) = delete;
  thread_attributes& operator=(const thread_attributes&) = delete;

  [[nodiscard]] const pthread_attr_t* get() const { return &attr_; }

 private:
  pthread_attr_t attr_;
};

// The address chosen for listening: the first IPv4 address the host name gives, else the first
// address of any family.
struct listen_address {
  sockaddr_storage addr{};
  socklen_t addr_len = 0;
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  std::string shown;  // "127.0.0.1:8080", "[::1]:8080"
};

// Resolves "host:port"; the error text on failure.
std::variant<listen_address, std::string> resolve(std::string_view address) {
  const size_t colon = address.rfind(':');
  const std::string host(address.substr(0, colon));
  const std::string port(colon == std::string_view::npos ? "" : address.substr(colon + 1));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int gai = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (gai != 0) {
    return "listen tcp " + std::string(address) + ": lookup " + host + ": " + gai_strerror(gai);
  }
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
  out.shown = chosen->ai_family == AF_INET6 ? "[" + std::string(host_text) + "]:" + port
                                            : std::string(host_text) + ":" + port;
  return out;
}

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

// The peer's address as text and its port.
std::pair<std::string, std::uint16_t> peer_of(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = "";
  std::uint16_t port = 0;
  if (peer.ss_family == AF_INET) {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(&peer);
    ::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
    port = ntohs(in4->sin_port);
  } else if (peer.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  return {text, port};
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

// Connections that cannot be served are reported once per burst, not once per client: the first
// of a run at once, the count of the rest when a connection is served again.
class refusal_report {
 public:
  void refused(const std::string& why) {
    if (in_burst_) {
      ++more_;
      return;
    }
    in_burst_ = true;
    more_ = 0;
    report("http: cannot serve a connection: " + why + "; answered 503 Service Unavailable");
  }
  void served() {
    if (in_burst_ && more_ > 0) {
      report("http: " + std::to_string(more_) +
             " more connections answered 503 Service Unavailable");
    }
    in_burst_ = false;
  }

 private:
  bool in_burst_ = false;
  std::size_t more_ = 0;
};

// Answers a connection that cannot be served with "503 Service Unavailable" and closes it. The
// accept loop must not wait on this client: the reply is short and a fresh connection's send
// buffer empty, and only what already arrived is read (so that the close does not reset the
// connection before the reply is read).
void refuse(base::unique_fd fd) {
  (void)send_error_reply(fd.get(), 503, 1);
  ::shutdown(fd.get(), SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 16 && ::recv(fd.get(), sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
}

// Makes the calling thread a batch thread to the scheduler: a thread it wakes (a client's request
// arriving, a finished write) does not preempt it, but runs when it blocks, which a connection
// thread soon does. Preempted in the middle of a request, a thread keeps what it holds (the
// writers' turn, a connection of the pool) while it waits to run again, and every thread that
// needs it waits too. Where the system refuses, the thread stays as it was.
void run_as_batch_thread() noexcept {
#ifdef SCHED_BATCH
  const sched_param param{};  // batch threads have priority 0
  (void)::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &param);
#endif
}

}  // namespace

// The entry of every connection thread, outside the anonymous namespace so that the failure
// report can recognise it as the outermost frame worth showing.
void* connection_thread_entry(void* arg) noexcept {
  const std::unique_ptr<connection_start> start(static_cast<connection_start*>(arg));
  run_as_batch_thread();
  serve_connection(*start->eng, start->fd.release(), std::move(start->remote_host),
                   start->remote_port);
  return nullptr;
}

namespace {

// Starts the thread that serves `fd`. When no thread can be started the client is answered 503
// and the failure given.
std::optional<std::string> start_connection_thread(const engine& eng,
                                                   const thread_attributes& attributes,
                                                   base::unique_fd fd,
                                                   const sockaddr_storage& peer) {
  std::unique_ptr<connection_start> start;
  try {
    auto [host, port] = peer_of(peer);
    start.reset(new connection_start{&eng, std::move(fd), std::move(host), port});
  } catch (const std::bad_alloc&) {
    refuse(std::move(fd));  // still here: the allocation failed before it was taken
    return "no memory for a connection";
  }
  pthread_t thread;
  const int rc = ::pthread_create(&thread, attributes.get(), &connection_thread_entry, start.get());
  if (rc != 0) {
    refuse(std::move(start->fd));
    return "cannot start a connection thread: " + errno_text(rc);
  }
  (void)start.release();  // the thread owns it now
  return std::nullopt;
}

}  // namespace

std::string listen_and_serve(const engine& eng, std::string_view address) {
  raise_descriptor_limit();
  auto resolved = resolve(address);
  if (auto* error = std::get_if<std::string>(&resolved)) {
    return *error;
  }
  const listen_address& where = std::get<listen_address>(resolved);
  auto bound = bind_and_listen(where);
  if (auto* error = std::get_if<std::string>(&bound)) {
    return *error;
  }
  const base::unique_fd listener = std::move(std::get<base::unique_fd>(bound));

  const thread_attributes attributes(connection_stack_size);
  base::unique_fd reserve = open_reserve();
  accept_backoff backoff;
  refusal_report refusals;
  bool client_waiting = false;  // known to be, after a poll while out of descriptors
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
      if ((err == EMFILE || err == ENFILE) && reserve.valid()) {
        if (!client_waiting) {
          // A blocking accept would hold a descriptor number while it waits, and answer the next
          // client with it even once others are free again; so the wait is a poll.
          pollfd ready{listener.get(), POLLIN, 0};
          (void)::poll(&ready, 1, -1);
          client_waiting = true;
          continue;
        }
        // Still out of descriptors with a client waiting: the reserve makes room to answer it.
        client_waiting = false;
        reserve.reset();
        base::unique_fd waiting = accept_waiting(listener.get());
        if (waiting.valid()) {
          refusals.refused("accept tcp " + where.shown + ": accept4: " + errno_text(err));
          refuse(std::move(waiting));
          reserve = open_reserve();
          continue;
        }
        reserve = open_reserve();  // another thread took the room: wait as for any failure
      }
      const std::string text = "accept tcp " + where.shown + ": accept4: " + errno_text(err);
      if (!passing_accept_error(err)) {
        return text;
      }
      const std::chrono::milliseconds delay = backoff.next();
      report("http: Accept error: " + text + "; retrying in " + format_backoff(delay));
      std::this_thread::sleep_for(delay);
      continue;
    }
    backoff.reset();
    client_waiting = false;
    set_connection_options(fd.get());
    if (const std::optional<std::string> failure =
            start_connection_thread(eng, attributes, std::move(fd), peer)) {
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
