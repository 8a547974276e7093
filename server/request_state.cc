/*
 * Formats reply heads and pushes head and body down the connection's socket, and reads request
 * values straight from the parsed message. Whichever call sends first commits the writer before a
 * byte leaves, then goes through format_head and write_all; file contents follow by sendfile. The
 * head lives in a buffer of the thread, so the view that format_head gives must be written before
 * that buffer is trimmed or filled again. A failed write records its text and marks the connection
 * for closing, and later pieces of the same body stop on that.
 */
#include "server/request_state.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <boost/algorithm/string/predicate.hpp>

#include "base/reused_buffer.h"
#include "base/text.h"
#include "server/http_date.h"
#include "server/http_request.h"
#include "server/layers/run_mode.h"
#include "server/memory_budgets.h"
#include "server/shared_body.h"

namespace server {
namespace {

// False for 1xx, 204 and 304. format_head, send and body_wanted all ask this one rule, so that the
// announced length and the bytes sent agree.
bool status_has_body(int status) { return !(status < 200 || status == 204 || status == 304); }

// The head of the reply being written on this thread, reused from reply to reply.
thread_local std::string head_buffer;

// A head made huge by a long header is let go once written, not kept by an idle connection.
void trim_head_buffer() { base::release_if_large(head_buffer); }

}  // namespace

std::string_view request_view::method() const {
  const auto method = message_->method_string();
  return {method.data(), method.size()};
}

std::string_view request_view::target() const {
  const auto target = message_->target();
  return {target.data(), target.size()};
}

std::string_view request_view::field(std::string_view name) const { return (*message_)[name]; }

std::string_view request_view::body() const { return message_->body(); }

reply_writer::reply_writer(int socket_fd, bool head_only, unsigned http_minor,
                           connection_header connection)
    : fd_(socket_fd), head_only_(head_only), http_minor_(http_minor), connection_(connection) {
  must_close_ = connection == connection_header::close;
}

void reply_writer::set_status(int status) {
  if (committed_) {
    // Repeating the status that went out is silent; only a different one warns, such as 500 after
    // 200.
    if (status != status_) {
      server::layers::debug_print(
          "[WARNING] Headers were already written. Wanted to override status code " +
          std::to_string(status_) + " with " + std::to_string(status));
    }
    return;
  }
  status_ = status;
}

void reply_writer::set_header(std::string_view name, std::string_view value) {
  if (committed_) {
    return;
  }
  // Removes every spelling of the name before the new value goes to the end: setting "X-B" and
  // then "x-b" leaves one field, written "x-b".
  erase_header(name);
  headers_.emplace_back(name, value);
}

void reply_writer::add_header(std::string_view name, std::string_view value) {
  if (committed_) {
    return;
  }
  headers_.emplace_back(name, value);
}

void reply_writer::erase_header(std::string_view name) {
  if (committed_) {
    return;
  }
  headers_.erase(
      std::remove_if(headers_.begin(), headers_.end(),
                     [&](const auto& h) { return base::equal_ignoring_ascii_case(h.first, name); }),
      headers_.end());
}

std::string_view reply_writer::header(std::string_view name) const {
  for (const auto& h : headers_) {
    if (base::equal_ignoring_ascii_case(h.first, name)) {
      return h.second;
    }
  }
  return {};
}

// The length is that of the body the reply stands for, even when none will be sent, as for HEAD.
// The view given back points into the thread's buffer and lasts only until the next head or trim.
std::string_view reply_writer::format_head(std::uint64_t content_length) {
  const bool body_allowed = status_has_body(status_);
  std::string& head = head_buffer;
  head.clear();
  head.append(http_minor_ == 0 ? "HTTP/1.0 " : "HTTP/1.1 ");
  head.append(std::to_string(status_));
  head.push_back(' ');
  std::string_view reason = reason_phrase(status_);
  if (reason.empty()) {
    head.append("status code ").append(std::to_string(status_));
  } else {
    head.append(reason);
  }
  head.append("\r\n");
  for (const auto& [name, value] : headers_) {
    // Left out of the wire only: the fields stay in headers_, so header() still finds them.
    if (!body_allowed && (base::equal_ignoring_ascii_case(name, "Content-Type") ||
                          base::equal_ignoring_ascii_case(name, "Content-Length") ||
                          base::equal_ignoring_ascii_case(name, "Transfer-Encoding"))) {
      continue;
    }
    head.append(name).append(": ").append(value).append("\r\n");
  }
  head.append("Date: ").append(current_http_date()).append("\r\n");
  if (body_allowed) {
    head.append("Content-Length: ").append(std::to_string(content_length)).append("\r\n");
  }
  if (connection_ == connection_header::close) {
    head.append("Connection: close\r\n");
  } else if (connection_ == connection_header::keep_alive) {
    head.append("Connection: keep-alive\r\n");
  }
  head.append("\r\n");
  return head;
}

// Sends both parts in order, resuming after each partial write, and returns true only when the
// kernel has taken every byte. On failure the reply may be partly out, so the connection cannot
// carry another one and is marked for closing.
bool reply_writer::write_all(std::string_view head, std::string_view body, int flags) {
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(body.data()), body.size()}};
  int first = 0;
  const int count = body.empty() ? 1 : 2;
  while (first < count) {
    msghdr msg{};
    msg.msg_iov = parts + first;
    msg.msg_iovlen = static_cast<size_t>(count - first);
    // Without blocking, so that each piece the client takes counts as progress for the reply
    // budget; the wait for room in the socket below has no time limit.
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT | flags);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd room{fd_, POLLOUT, 0};
        (void)::poll(&room, 1, -1);  // a socket shut meanwhile wakes it, and the send fails
        continue;
      }
      error_text_ = std::string("write: ") + std::strerror(errno);
      must_close_ = true;
      return false;
    }
    // In send_owned the budget hold has moved into the shared body, so progress must be noted
    // there; for other replies it belongs to this writer's own hold.
    if (sending_ != nullptr) {
      sending_->note_progress();
    } else {
      memory_.note_progress();
    }
    auto written = static_cast<size_t>(n);
    // Steps over the parts sent whole and trims the one cut short. With a head of 100 bytes and a
    // body of 50, a write of 120 passes the head, leaves 20, and the body goes on from its byte 20
    // with 30 to send.
    while (first < count && written >= parts[first].iov_len) {
      written -= parts[first].iov_len;
      ++first;
    }
    if (first < count) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + written;
      parts[first].iov_len -= written;
    }
  }
  return true;
}

bool reply_writer::send(std::string_view body) {
  if (committed_) {
    error_text_ = "reply already sent";
    return false;
  }
  // Set before writing, so a send that fails still counts as the reply and finish does not try a
  // second head.
  committed_ = true;
  const std::string_view head = format_head(body.size());
  if (head_only_ || !status_has_body(status_)) {
    // Dropped only after the head took its size: a HEAD reply for "hello" says Content-Length: 5
    // and carries no body.
    body = {};
  }
  const bool ok = write_all(head, body);
  trim_head_buffer();
  return ok;
}

bool reply_writer::send_owned(std::string body) {
  // A reply that is already committed, small or without a body takes the plain path, and its
  // budget hold stays with this writer.
  if (committed_ || body.size() < shared_body::min_size || !body_wanted()) {
    return send(body);
  }
  const std::shared_ptr<shared_body> shared =
      shared_body::intern(std::move(body), std::move(memory_));
  // The socket is registered with the shared body just for the length of the write. The local
  // pointer keeps the text alive until send returns, and sending_ is cleared so that no later
  // write notes progress on a body this reply has let go.
  shared->add_reader(fd_);
  sending_ = shared.get();
  const bool ok = send(shared->text());
  sending_ = nullptr;
  shared->remove_reader(fd_);
  return ok;
}

bool reply_writer::body_wanted() const { return !head_only_ && status_has_body(status_); }

bool reply_writer::send_file(int fd, off_t offset, std::uint64_t count) {
  // The file is not touched when the head could not be sent.
  return send_head(count) && send_file_more(fd, offset, count);
}

bool reply_writer::send_head(std::uint64_t content_length) {
  if (committed_) {
    error_text_ = "reply already sent";
    return false;
  }
  committed_ = true;
  const std::string_view head = format_head(content_length);
  // The body follows at once: held back, the head leaves in the same segment as its first bytes.
  const bool head_ok = write_all(head, {}, body_wanted() && content_length > 0 ? MSG_MORE : 0);
  trim_head_buffer();
  return head_ok;
}

bool reply_writer::send_more(std::string_view bytes, bool more_follows) {
  // must_close_ alone does not mean failure, since an announced "Connection: close" sets it from
  // the start; the error text tells the two apart.
  if (must_close_ && !error_text_.empty()) {
    return false;  // an earlier piece failed: the body is cut short already
  }
  if (!body_wanted() || bytes.empty()) {
    return true;
  }
  return write_all(bytes, {}, more_follows ? MSG_MORE : 0);
}

bool reply_writer::send_file_more(int fd, off_t offset, std::uint64_t count) {
  if (must_close_ && !error_text_.empty()) {
    return false;
  }
  if (!body_wanted()) {
    return true;
  }
  while (count > 0) {
    // sendfile may move less than asked and advances offset itself, so only count is adjusted
    // here: 5 asked and 3 moved leaves 2, read from three bytes further on.
    ssize_t n = ::sendfile(fd_, fd, &offset, count);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // Zero means the file is shorter than the length already announced. The head cannot be taken
      // back, so closing the connection is the only way to show the client that the body is
      // incomplete.
      error_text_ = n < 0 ? std::string("sendfile: ") + std::strerror(errno)
                          : std::string("sendfile: file ended early");
      must_close_ = true;
      return false;
    }
    count -= static_cast<std::uint64_t>(n);
  }
  return true;
}

void reply_writer::take_memory(std::size_t bytes) {
  if (bytes == 0) {
    return;
  }
  // The first call that asks for bytes makes the hold and later ones grow it: 100 and then 50 end
  // as one hold of 150.
  if (memory_.bytes() == 0) {
    // The socket is shut, never closed, from the thread that cuts it off: the descriptor stays
    // this connection's until the writer, and with it the hold, is gone.
    const int fd = fd_;
    memory_ = base::byte_budget::hold(reply_budget(), [fd] { ::shutdown(fd, SHUT_RDWR); });
  }
  memory_.grow(bytes);
}

bool reply_writer::finish() {
  // The usual case after a handler has replied: nothing is sent, and true is returned even if that
  // earlier send failed, which error_text and must_close_connection still tell.
  if (committed_) {
    return true;
  }
  return send({});
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    // The empty phrase makes format_head write a substitute, "status code 599" for 599.
    default:
      return {};
  }
}

}  // namespace server
