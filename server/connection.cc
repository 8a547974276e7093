#include "server/connection.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory_resource>
#include <optional>
#include <stdexcept>
#include <string_view>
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
#include "base/unique_fd.h"
#include "server/growing_string_body.h"
#include "server/url_path.h"

namespace server {
namespace {

namespace http = boost::beast::http;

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

// What the reply says about the connection, by the rules of the request's version: HTTP/1.1
// keeps it unless asked to close, HTTP/1.0 closes it unless asked to keep it.
connection_header choose_connection_header(bool keep_alive, unsigned minor) {
  if (!keep_alive && minor == 1) {
    return connection_header::close;
  }
  if (keep_alive && minor == 0) {
    return connection_header::keep_alive;
  }
  return connection_header::none;
}

using fields_allocator = std::pmr::polymorphic_allocator<char>;
// The body is read into a string grown with what arrives, then handed to the request (whose body
// is a plain string too) without a copy.
using request_parser = http::request_parser<growing_string_body, fields_allocator>;

// One client connection, served request after request on the calling thread.
class connection {
 public:
  connection(const engine& eng, base::unique_fd fd, std::string remote_host,
             std::uint16_t remote_port)
      : eng_(eng),
        fd_(std::move(fd)),
        stream_(fd_.get()),
        remote_host_(std::move(remote_host)),
        remote_port_(remote_port) {}

  void serve() {
    while (serve_one()) {
      arena_.release();  // the parser of the request is gone; its fields go with it
    }
  }

 private:
  // One request, start to end: false when the connection must close.
  bool serve_one() {
    request_parser parser(std::piecewise_construct, std::make_tuple(),
                          std::make_tuple(fields_allocator(&arena_)));
    if (!read_head(parser)) {
      return false;
    }
    http_request::header_type& head = parser.get().base();
    // Beast takes only HTTP/1.0 and HTTP/1.1; any other version is a parse error above.
    const unsigned minor = head.version() == 10 ? 0 : 1;
    if (const int status = head_error(parser, minor)) {
      reply_error(fd_.get(), status, minor);
      return false;
    }
    if (!read_body(parser, minor)) {
      return false;
    }
    http_request req(std::move(head), std::move(parser.get().body()));
    const bool keep_alive = req.keep_alive();
    const connection_header connection = choose_connection_header(keep_alive, minor);
    if (!dispatch(req, minor, connection)) {
      return false;
    }
    if (!keep_alive) {
      return false;
    }
    if (buffer_.capacity() > base::reused_buffer_limit &&
        buffer_.size() < base::reused_buffer_limit) {
      buffer_.shrink_to_fit();  // one large head must not pin its buffer to an idle connection
    }
    return true;
  }

  // Reads the head into `parser`; false when the connection must close, after the reply that a
  // malformed or oversized head gets.
  bool read_head(request_parser& parser) {
    parser.header_limit(max_head_size);
    parser.body_limit(boost::none);
    boost::system::error_code ec;
    const std::size_t before = stream_.received() - buffer_.size();
    try {
      http::read_header(stream_, buffer_, parser, ec);
    } catch (const std::length_error&) {
      // Beast's header storage cannot hold one field over 64 KiB, even inside the head limit.
      reply_error(fd_.get(), 431, 1);
      return false;
    }
    if (ec) {
      if (ec == http::error::header_limit) {
        reply_error(fd_.get(), 431, 1);
      } else if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
        // The client closed, between requests or within one: nothing to answer.
      } else if (ec.category() == http_category()) {
        reply_error(fd_.get(), 400, 1);
      }
      return false;  // any other error is the socket's: the client is gone
    }
    // Beast enforces its limit only to within one read of it; the head it parsed is measured
    // here so that the limit holds to the byte.
    if (stream_.received() - buffer_.size() - before > max_head_size) {
      reply_error(fd_.get(), 431, 1);
      return false;
    }
    return true;
  }

  // The status of the error reply that a parsed head gets, or 0 when it may be served.
  static int head_error(const request_parser& parser, unsigned minor) {
    const http_request::header_type& head = parser.get().base();
    const auto host_count = head.count(http::field::host);
    if (host_count > 1 || (minor == 1 && host_count == 0)) {
      return 400;
    }
    if (head.find(http::field::transfer_encoding) != head.end() && !parser.chunked()) {
      // A coding other than chunked last leaves the body's end unknown (RFC 9112, 6.3).
      return 400;
    }
    return 0;
  }

  // Reads the body, after "100 Continue" when the client waits for it; false when the
  // connection must close.
  bool read_body(request_parser& parser, unsigned minor) {
    if (parser.is_done()) {
      return true;
    }
    if (minor == 1 && header_is(parser.get().base(), http::field::expect, "100-continue")) {
      if (!base::send_all(fd_.get(), "HTTP/1.1 100 Continue\r\n\r\n")) {
        return false;
      }
    }
    boost::system::error_code ec;
    http::read(stream_, buffer_, parser, ec);
    if (ec) {
      if (ec.category() == http_category() && ec != http::error::partial_message &&
          ec != http::error::end_of_stream) {
        reply_error(fd_.get(), 400, minor);  // a malformed chunk, for example
      }
      return false;
    }
    return true;
  }

  // Answers `req`: "OPTIONS *" here, everything else through the engine. False when the
  // connection must close.
  bool dispatch(http_request& req, unsigned minor, connection_header connection) {
    const auto target = req.target();
    if (req.method() == http::verb::options && target == "*") {
      reply_writer writer(fd_.get(), false, minor, connection);
      (void)writer.finish();
      return !writer.must_close_connection();
    }
    std::string path;
    std::string query;
    if (!split_target(std::string_view(target.data(), target.size()), path, query)) {
      reply_error(fd_.get(), 400, minor);
      return false;
    }
    reply_writer writer(fd_.get(), req.method() == http::verb::head, minor, connection);
    request_state ctx(req, writer);
    ctx.path = std::move(path);
    ctx.query = std::move(query);
    ctx.remote_host = remote_host_;
    ctx.remote_port = remote_port_;
    eng_.dispatch(ctx);
    return !writer.must_close_connection();
  }

  const engine& eng_;
  const base::unique_fd fd_;
  socket_stream stream_;
  boost::beast::flat_buffer buffer_;
  // The fields of one request head are allocated here and dropped all at once when it has been
  // answered; a head larger than the first block takes more from the heap, returned then.
  char first_block_[4096];
  std::pmr::monotonic_buffer_resource arena_{first_block_, sizeof first_block_};
  const std::string remote_host_;
  const std::uint16_t remote_port_;
};

}  // namespace

void serve_connection(const engine& eng, int fd, std::string remote_host,
                      std::uint16_t remote_port) noexcept {
  try {
    base::unique_fd owner(fd);  // owned before anything can fail
    connection(eng, std::move(owner), std::move(remote_host), remote_port).serve();
  } catch (...) {
    // Nothing may leave a connection thread; the connection closes.
  }
}

}  // namespace server
