#include "server/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <memory_resource>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "base/fd_io.h"
#include "base/reused_buffer.h"
#include "base/text.h"
#include "server/growing_string_body.h"
#include "server/layers/recovery.h"
#include "server/layers/request_log.h"
#include "server/url_path.h"

namespace server {
namespace {

namespace http = boost::beast::http;

class unique_fd {
 public:
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// A blocking socket as Beast's synchronous read stream: one recv(2) per read_some.
class socket_stream {
 public:
  explicit socket_stream(int fd) : fd_(fd) {}

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    const auto first = *boost::asio::buffer_sequence_begin(buffers);
    for (;;) {
      const ssize_t n = ::recv(fd_, first.data(), first.size(), 0);
      if (n > 0) {
        ec = {};
        received_ += static_cast<std::size_t>(n);
        return static_cast<std::size_t>(n);
      }
      if (n == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      if (errno != EINTR) {
        ec = boost::system::error_code(errno, boost::system::system_category());
        return 0;
      }
    }
  }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) {
      throw boost::system::system_error(ec);
    }
    return n;
  }

  // Bytes received since the stream was made.
  [[nodiscard]] std::size_t received() const { return received_; }

 private:
  int fd_;
  std::size_t received_ = 0;
};

const boost::system::error_category& http_category() {
  return http::make_error_code(http::error::end_of_stream).category();
}

std::string errno_text(int err) { return std::strerror(err); }

bool write_raw(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// After an error reply the client may still be sending: closing with unread bytes would reset
// the connection and could destroy the reply before the client reads it. So the write side is
// shut, and what still arrives is read and dropped for a bounded time and amount.
void close_gracefully(int fd) {
  ::shutdown(fd, SHUT_WR);
  timeval limit{0, 500'000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char sink[16384];
  std::size_t total = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (total < (8u << 20) && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) {
      break;
    }
    total += static_cast<std::size_t>(n);
  }
}

// A plain-text error reply from the HTTP server itself, after which the connection closes.
void reply_error(int fd, int status, unsigned http_minor) {
  reply_writer writer(fd, false, http_minor, connection_header::close);
  writer.set_status(status);
  writer.set_header("Content-Type", "text/plain; charset=utf-8");
  std::string body = std::to_string(status);
  body.push_back(' ');
  body.append(reason_phrase(status));
  (void)writer.send(body);
  close_gracefully(fd);
}

// Splits the request target into the decoded path and the raw query. Gives false when the target
// is in no form a server takes (RFC 9112: origin form, absolute form, or "*") or when the path
// holds an invalid escape.
bool split_target(std::string_view target, std::string& path, std::string& query) {
  if (!target.empty() && target.front() != '/' && target != "*") {
    // Absolute form "http://host/path?q": the path starts after the authority.
    const size_t scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos || target.find('/') < scheme_end) {
      return false;  // "n", "a/b", or an authority such as "localhost:8080"
    }
    const size_t path_start = target.find_first_of("/?", scheme_end + 3);
    target =
        path_start == std::string_view::npos ? std::string_view("/") : target.substr(path_start);
  }
  const size_t mark = target.find('?');
  std::string_view raw_path = target.substr(0, mark);
  if (mark != std::string_view::npos) {
    query.assign(target.substr(mark + 1));
  } else {
    query.clear();
  }
  std::optional<std::string> decoded = percent_decode_path(raw_path);
  if (!decoded) {
    return false;
  }
  path = std::move(*decoded);
  return true;
}

bool header_is(const http_request::header_type& req, http::field name, std::string_view value) {
  const auto it = req.find(name);
  if (it == req.end()) {
    return false;
  }
  const auto v = it->value();
  return base::equal_ignoring_ascii_case(std::string_view(v.data(), v.size()), value);
}

struct connection_start {
  const engine* eng;
  int fd;
  std::string remote_host;
  std::uint16_t remote_port;
};

std::string format_backoff(std::chrono::milliseconds d) {
  return server::layers::format_latency(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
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

int listen_backlog() {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  long n = 0;
  if (in >> n && n > 0) {
    return n > 65535 ? 65535 : static_cast<int>(n);
  }
  return SOMAXCONN;
}

void set_connection_options(int fd) {
  const int on = 1;
  const int interval = 15;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

}  // namespace

// The entry of every connection thread, outside the anonymous namespace so that the failure
// report can recognise it as the outermost frame worth showing.
void* connection_thread_entry(void* arg) noexcept {
  std::unique_ptr<connection_start> start(static_cast<connection_start*>(arg));
  serve_connection(*start->eng, start->fd, std::move(start->remote_host), start->remote_port);
  return nullptr;
}

void serve_connection(const engine& eng, int fd, std::string remote_host,
                      std::uint16_t remote_port) noexcept {
  const unique_fd owner(fd);
  try {
    socket_stream stream(fd);
    boost::beast::flat_buffer buffer;
    // The fields of one request head are allocated here and dropped all at once when it has been
    // answered; a head larger than the first block takes more from the heap, returned then.
    char first_block[4096];
    std::pmr::monotonic_buffer_resource arena(first_block, sizeof first_block);
    using fields_allocator = std::pmr::polymorphic_allocator<char>;
    // One request, start to end: false when the connection must close.
    const auto serve_one = [&]() -> bool {
      // The body is read into a string grown with what arrives, then handed to the request
      // (whose body is a plain string too) without a copy.
      http::request_parser<growing_string_body, fields_allocator> parser(
          std::piecewise_construct, std::make_tuple(), std::make_tuple(fields_allocator(&arena)));
      parser.header_limit(max_head_size);
      parser.body_limit(boost::none);
      boost::system::error_code ec;
      const std::size_t before = stream.received() - buffer.size();
      try {
        http::read_header(stream, buffer, parser, ec);
      } catch (const std::length_error&) {
        // Beast's header storage cannot hold one field over 64 KiB, even inside the head limit.
        reply_error(fd, 431, 1);
        return false;
      }
      if (ec) {
        if (ec == http::error::header_limit) {
          reply_error(fd, 431, 1);
        } else if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
          // The client closed, between requests or within one: nothing to answer.
        } else if (ec.category() == http_category()) {
          reply_error(fd, 400, 1);
        }
        return false;  // any other error is the socket's: the client is gone
      }
      // Beast enforces its limit only to within one read of it; the head it parsed is measured
      // here so that the limit holds to the byte.
      if (stream.received() - buffer.size() - before > max_head_size) {
        reply_error(fd, 431, 1);
        return false;
      }
      http_request::header_type& head = parser.get().base();
      // Beast takes only HTTP/1.0 and HTTP/1.1; any other version is a parse error above.
      const unsigned minor = head.version() == 10 ? 0 : 1;
      const auto host_count = head.count(http::field::host);
      if (host_count > 1 || (minor == 1 && host_count == 0)) {
        reply_error(fd, 400, minor);
        return false;
      }
      if (head.find(http::field::transfer_encoding) != head.end() && !parser.chunked()) {
        // A coding other than chunked last leaves the body's end unknown (RFC 9112, 6.3).
        reply_error(fd, 400, minor);
        return false;
      }
      if (!parser.is_done()) {
        if (minor == 1 && header_is(head, http::field::expect, "100-continue")) {
          if (!write_raw(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
            return false;
          }
        }
        http::read(stream, buffer, parser, ec);
        if (ec) {
          if (ec.category() == http_category() && ec != http::error::partial_message &&
              ec != http::error::end_of_stream) {
            reply_error(fd, 400, minor);  // a malformed chunk, for example
          }
          return false;
        }
      }
      http_request req(std::move(head), std::move(parser.get().body()));
      const bool keep_alive = req.keep_alive();
      connection_header connection = connection_header::none;
      if (!keep_alive && minor == 1) {
        connection = connection_header::close;
      } else if (keep_alive && minor == 0) {
        connection = connection_header::keep_alive;
      }
      const auto target = req.target();
      if (req.method() == http::verb::options && target == "*") {
        reply_writer writer(fd, false, minor, connection);
        (void)writer.finish();
        return keep_alive && !writer.connection_broken();
      }
      std::string path;
      std::string query;
      if (!split_target(std::string_view(target.data(), target.size()), path, query)) {
        reply_error(fd, 400, minor);
        return false;
      }
      reply_writer writer(fd, req.method() == http::verb::head, minor, connection);
      request_state ctx(req, writer);
      ctx.path = std::move(path);
      ctx.query = std::move(query);
      ctx.remote_host = remote_host;
      ctx.remote_port = remote_port;
      eng.dispatch(ctx);
      if (!keep_alive || writer.connection_broken()) {
        return false;
      }
      if (buffer.capacity() > base::reused_buffer_limit &&
          buffer.size() < base::reused_buffer_limit) {
        buffer.shrink_to_fit();  // one large head must not pin its buffer to an idle connection
      }
      return true;
    };
    while (serve_one()) {
      arena.release();  // the parser of the request is gone; its fields go with it
    }
  } catch (...) {
    // Nothing may leave a connection thread; the connection closes.
  }
}

std::string listen_and_serve(const engine& eng, std::string_view address) {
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
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> results(found, &::freeaddrinfo);
  const addrinfo* chosen = found;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      chosen = a;
      break;
    }
  }
  char host_text[INET6_ADDRSTRLEN] = "";
  if (chosen->ai_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr,
                host_text, sizeof host_text);
  } else if (chosen->ai_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr)->sin6_addr,
                host_text, sizeof host_text);
  }
  const std::string shown = chosen->ai_family == AF_INET6
                                ? "[" + std::string(host_text) + "]:" + port
                                : std::string(host_text) + ":" + port;
  const std::string listen_error = "listen tcp " + shown + ": ";

  const int listen_fd =
      ::socket(chosen->ai_family, chosen->ai_socktype | SOCK_CLOEXEC, chosen->ai_protocol);
  if (listen_fd < 0) {
    return listen_error + "socket: " + errno_text(errno);
  }
  const unique_fd listener(listen_fd);
  const int on = 1;
  ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listen_fd, chosen->ai_addr, chosen->ai_addrlen) != 0) {
    return listen_error + "bind: " + errno_text(errno);
  }
  if (::listen(listen_fd, listen_backlog()) != 0) {
    return listen_error + "listen: " + errno_text(errno);
  }

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, connection_stack_size);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  std::chrono::milliseconds delay{0};
  for (;;) {
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    const int fd =
        ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED) {
        continue;
      }
      const std::string text = "accept tcp " + shown + ": accept4: " + errno_text(err);
      if (!passing_accept_error(err)) {
        pthread_attr_destroy(&attr);
        return text;
      }
      delay = delay.count() == 0 ? std::chrono::milliseconds(5) : delay * 2;
      if (delay > std::chrono::seconds(1)) {
        delay = std::chrono::seconds(1);
      }
      const std::string line = server::layers::stderr_timestamp() + " http: Accept error: " + text +
                               "; retrying in " + format_backoff(delay) + "\n";
      (void)base::write_all(STDERR_FILENO, line);
      std::this_thread::sleep_for(delay);
      continue;
    }
    delay = std::chrono::milliseconds(0);
    set_connection_options(fd);
    char peer_text[INET6_ADDRSTRLEN] = "";
    std::uint16_t peer_port = 0;
    if (peer.ss_family == AF_INET) {
      const auto* in4 = reinterpret_cast<const sockaddr_in*>(&peer);
      ::inet_ntop(AF_INET, &in4->sin_addr, peer_text, sizeof peer_text);
      peer_port = ntohs(in4->sin_port);
    } else if (peer.ss_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, peer_text, sizeof peer_text);
      peer_port = ntohs(in6->sin6_port);
    }
    connection_start* start = nullptr;
    try {
      start = new connection_start{&eng, fd, peer_text, peer_port};
    } catch (const std::bad_alloc&) {
      ::close(fd);  // no memory for this connection; the next accept may fare better
      continue;
    }
    pthread_t thread;
    const int rc = ::pthread_create(&thread, &attr, &connection_thread_entry, start);
    if (rc != 0) {
      delete start;
      ::close(fd);
      const std::string line = server::layers::stderr_timestamp() +
                               " http: cannot start a connection thread: " + errno_text(rc) + "\n";
      (void)base::write_all(STDERR_FILENO, line);
    }
  }
}

}  // namespace server
