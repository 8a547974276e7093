#include "server/connection.h"

#include <sys/socket.h>

#include <algorithm>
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
#include <boost/beast/http/rfc7230.hpp>

#include "base/fd_io.h"
#include "base/reused_buffer.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "server/host_value.h"
#include "server/request_parser.h"
#include "server/url_path.h"

namespace server {
namespace {

namespace http = boost::beast::http;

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
  (void)send_error_reply(fd, status, http_minor);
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

// A step of reading or checking a request ends with 0 (go on), `close_quietly` (the client went
// away or closed: nothing to answer), or the status of the error reply that closes the connection.
constexpr int close_quietly = -1;

// The reply a parse error gets.
int status_of_parse_error(const boost::system::error_code& ec, std::string_view buffered) {
  if (ec == http::error::header_limit) {
    return 431;
  }
  if (ec == http::error::body_limit) {
    return 413;
  }
  if (ec == http::error::bad_version) {
    // Well-formed but neither 1.0 nor 1.1 (Beast takes no other) says what is wrong; anything
    // else that failed as a version is just malformed.
    const std::string_view line = buffered.substr(0, buffered.find_first_of("\r\n"));
    const std::string_view version = line.substr(line.rfind(' ') + 1);
    const bool three_parts = std::count(line.begin(), line.end(), ' ') == 2;
    if (three_parts && version.size() == 8 && version.starts_with("HTTP/") &&
        base::is_digit(version[5]) && version[6] == '.' && base::is_digit(version[7]) &&
        version != "HTTP/1.0" && version != "HTTP/1.1") {
      return 505;
    }
  }
  return 400;
}

// The codings of every Transfer-Encoding field, in order: 501 when one is not chunked (the only
// one this server knows, RFC 9112 6.1), 400 when chunked is not there exactly once and last
// (the body's end would be unknown, RFC 9112 6.3), 0 when the body is simply chunked.
int transfer_coding_status(const http_request& head) {
  std::size_t chunked = 0;
  bool last_is_chunked = false;
  for (const auto& field : head) {
    if (field.name() != http::field::transfer_encoding) {
      continue;
    }
    const std::string_view value = field.value();
    for (const auto& item :
         http::token_list(boost::beast::string_view(value.data(), value.size()))) {
      if (!base::equal_ignoring_ascii_case(std::string_view(item.data(), item.size()), "chunked")) {
        return 501;
      }
      ++chunked;
      last_is_chunked = true;
    }
  }
  return chunked == 1 && last_is_chunked ? 0 : 400;
}

// One client connection, served request after request on the calling thread.
class connection {
 public:
  connection(const engine& eng, base::unique_fd fd, std::string remote_host,
             std::uint16_t remote_port)
      : eng_(eng),
        fd_(std::move(fd)),
        remote_host_(std::move(remote_host)),
        remote_port_(remote_port) {}

  void serve() {
    while (serve_one()) {
      arena_.release();  // the request is gone; its fields go with it
    }
  }

 private:
  // One request, start to end: false when the connection must close.
  bool serve_one() {
    request_parser parser(&arena_);
    parser.header_limit(max_head_size);
    parser.body_limit(max_body_size);
    std::size_t head_size = 0;
    int step = read_head(parser, head_size);
    const unsigned minor = parser.is_header_done() && parser.get().version() == 10 ? 0 : 1;
    if (step == 0) {
      step = head_error(parser.get(), minor);
    }
    if (step == 0) {
      step = read_body(parser, minor, head_size);
    }
    if (step != 0) {
      if (step != close_quietly) {
        reply_error(fd_.get(), step, minor);
      }
      return false;
    }
    http_request& req = parser.get();
    // An HTTP/1.0 message with Transfer-Encoding has faulty framing (RFC 9112, 6.1): it is
    // answered, but what follows it on the connection could be the rest of a body that a peer
    // framed otherwise, and is not read as a request.
    const bool faulty_framing = minor == 0 && req.find(http::field::transfer_encoding) != req.end();
    const bool keep_alive = req.keep_alive() && !faulty_framing;
    if (!dispatch(req, minor, choose_connection_header(keep_alive, minor)) || !keep_alive) {
      return false;
    }
    if (buffer_.size() == 0 || (buffer_.capacity() > base::reused_buffer_limit &&
                                buffer_.size() < base::reused_buffer_limit)) {
      // A waiting connection keeps no read buffer (or only what the next request sent already),
      // and one large head must not pin its buffer to an idle connection.
      buffer_.shrink_to_fit();
    }
    return true;
  }

  // Reads more bytes from the socket into the buffer; false when the client closed or the socket
  // failed.
  bool fill() {
    // A buffer let go after the last request starts small: most heads fit in its first read.
    const auto space = buffer_.prepare(buffer_.capacity() == 0 ? first_read_size : read_size);
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), space.data(), space.size(), 0);
      if (n > 0) {
        buffer_.commit(static_cast<std::size_t>(n));
        return true;
      }
      if (n == 0 || errno != EINTR) {
        return false;
      }
    }
  }

  [[nodiscard]] std::string_view buffered() const {
    return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
  }

  // Empty lines before a request line are ignored (RFC 9112, 2.2); false when the client went
  // away meanwhile.
  bool skip_empty_lines() {
    for (;;) {
      const std::string_view in = buffered();
      if (in.starts_with("\r\n")) {
        buffer_.consume(2);
      } else if (!in.empty() && in != "\r") {
        return true;
      } else if (!fill()) {
        return false;
      }
    }
  }

  // Reads the head into `parser`, giving its size in bytes in `head_size`. Beast takes one step
  // at a time here (not eager), so that the bytes it consumed are the head to the byte.
  int read_head(request_parser& parser, std::size_t& head_size) {
    if (!skip_empty_lines()) {
      return close_quietly;
    }
    parser.eager(false);
    for (;;) {
      boost::system::error_code ec;
      const std::size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      head_size += used;
      if (!ec && parser.is_header_done()) {
        return head_size > max_head_size ? 431 : 0;
      }
      if (ec && ec != http::error::need_more) {
        return status_of_parse_error(ec, buffered());
      }
      if (head_size + buffer_.size() > max_head_size) {
        return 431;
      }
      if (!fill()) {
        return close_quietly;  // the client closed, between requests or within one
      }
    }
  }

  // The status of the error reply that a parsed head gets, or 0 when it may be served.
  static int head_error(const http_request& head, unsigned minor) {
    const auto host_count = head.count(http::field::host);
    if (host_count > 1 || (minor == 1 && host_count == 0)) {
      return 400;
    }
    if (host_count == 1 && !valid_host_value(head[http::field::host])) {
      return 400;
    }
    if (head.find(http::field::transfer_encoding) != head.end()) {
      return transfer_coding_status(head);
    }
    return 0;
  }

  // Reads the body, after "100 Continue" when the client waits for it. Chunk extensions and
  // trailer fields count against the head limit with the head, and a chunk line still arriving
  // is held to what is left of it.
  int read_body(request_parser& parser, unsigned minor, std::size_t head_size) {
    if (parser.is_done()) {
      return 0;
    }
    if (minor == 1 &&
        base::equal_ignoring_ascii_case(parser.get()[http::field::expect], "100-continue")) {
      if (!base::send_all(fd_.get(), "HTTP/1.1 100 Continue\r\n\r\n")) {
        return close_quietly;
      }
    }
    parser.eager(true);
    for (;;) {
      boost::system::error_code ec;
      const std::size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec && ec != http::error::need_more) {
        return status_of_parse_error(ec, {});
      }
      const std::size_t beyond_data = head_size + parser.chunk_metadata_size();
      if (beyond_data > max_head_size) {
        return 431;
      }
      if (parser.is_done()) {
        return 0;
      }
      if (parser.between_chunks() &&
          beyond_data + buffer_.size() > max_head_size + chunk_line_slack) {
        return 431;
      }
      if (!fill()) {
        return close_quietly;  // a body cut short: nothing to answer
      }
    }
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

  // Bytes asked of each recv(2), and of the first one of a request.
  static constexpr std::size_t read_size = 16 * 1024;
  static constexpr std::size_t first_read_size = 1024;
  // A chunk line holds, besides its extensions, the size in hexadecimal and line ends.
  static constexpr std::size_t chunk_line_slack = 64;

  const engine& eng_;
  const base::unique_fd fd_;
  boost::beast::flat_buffer buffer_;
  // The fields of one request are allocated here and dropped all at once when it has been
  // answered. Its blocks come from the heap and go back after each request, rather than from a
  // block of this object, which would keep a page of every waiting thread's stack.
  std::pmr::monotonic_buffer_resource arena_{4096};
  const std::string remote_host_;
  const std::uint16_t remote_port_;
};

}  // namespace

bool send_error_reply(int fd, int status, unsigned http_minor) {
  reply_writer writer(fd, false, http_minor, connection_header::close);
  writer.set_status(status);
  writer.set_header("Content-Type", "text/plain; charset=utf-8");
  std::string body = std::to_string(status);
  body.push_back(' ');
  body.append(reason_phrase(status));
  return writer.send(body);
}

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
