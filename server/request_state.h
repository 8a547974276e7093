#pragma once

// The state of one request in flight: the request as parsed, the reply writer, and the errors
// attached while it was handled. It belongs to one connection thread for the life of one request.
// This is all a handler includes of the server, and it names no Beast type: the parsed message
// stays behind request_view, in the server's own files.
//
// The reply writer is a two-state machine:
//   open       the status (200 until something else is recorded) and the headers may change;
//              a later status replaces an earlier one.
//   committed  the head has gone out (or is going out) with the first byte of the body; the
//              status and headers are fixed. A later status change is ignored and, in debug mode,
//              warned about.
// The head is sent by the first `send`/`send_file`/`send_head`, or by `finish` at the end of the
// chain with an empty body. Every reply carries "Date" and, unless its status forbids a body (1xx,
// 204, 304), "Content-Length"; no reply is chunked. A 304 reply drops Content-Type, Content-Length
// and Transfer-Encoding. A HEAD request gets the same head as the GET would, and no body bytes.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/byte_budget.h"

namespace server {

// Beast's message with our field container (server/http_request.h). Only the server's own files
// see its definition; a handler reads the request through request_view.
class http_request;
class shared_body;

// A handler's view of the request as parsed: it reads the message in place and copies nothing.
// It refers to the message, which must outlive it; both live for one request. Each reading is a
// plain call into the server library (no virtual call).
class request_view {
 public:
  explicit request_view(const http_request& message) : message_(&message) {}

  // The method token: "GET", "POST", or a method unknown to the parser as it was sent.
  [[nodiscard]] std::string_view method() const;
  // The request target as received, query included and nothing decoded.
  [[nodiscard]] std::string_view target() const;
  // The value of the first header field named `name` (compared without regard to ASCII case);
  // empty when there is none.
  [[nodiscard]] std::string_view field(std::string_view name) const;
  // The whole body as received; empty when there was none.
  [[nodiscard]] std::string_view body() const;

  // The message itself, for the server's own files that include server/http_request.h.
  [[nodiscard]] const http_request& message() const { return *message_; }

 private:
  const http_request* message_;
};

// What the reply says about the connection: nothing (HTTP/1.1 default keep-alive),
// "Connection: close", or "Connection: keep-alive" (HTTP/1.0 peers that asked for it).
enum class connection_header { none, close, keep_alive };

class reply_writer {
 public:
  // `socket_fd` stays owned by the connection. `head_only` is true for HEAD requests.
  // `http_minor` is 0 or 1 and chooses the protocol of the status line.
  reply_writer(int socket_fd, bool head_only, unsigned http_minor, connection_header connection);

  reply_writer(const reply_writer&) = delete;
  reply_writer& operator=(const reply_writer&) = delete;

  [[nodiscard]] int status() const { return status_; }
  // Records the status. After the head has gone out the change is ignored and debug mode
  // prints "[WARNING] Headers were already written. Wanted to override status code %d with %d".
  void set_status(int status);

  // Header operations; names compare without regard to case. Ignored once committed.
  void set_header(std::string_view name, std::string_view value);  // replaces every earlier value
  void add_header(std::string_view name, std::string_view value);  // keeps earlier values
  void erase_header(std::string_view name);
  [[nodiscard]] std::string_view header(std::string_view name) const;  // empty when absent

  [[nodiscard]] bool committed() const { return committed_; }

  // Sends the whole reply at once: the head with "Content-Length" set to body.size(), then
  // the body, gathered into one system call. Must be the first send of the reply; a second one
  // is refused. Gives false when the socket refused the bytes; `error_text` tells why.
  [[nodiscard]] bool send(std::string_view body);
  // The same for a body the caller gives up. A large one is shared with identical replies in
  // flight (server/shared_body.h), and what the reply took of the reply budget to build it
  // becomes the shared body's, so many clients slow to read the same reply hold one copy.
  [[nodiscard]] bool send_owned(std::string body);

  // Sends the head with "Content-Length" set to `count`, then `count` bytes of the file `fd`
  // from `offset` with sendfile(2). The descriptor stays owned by the caller.
  [[nodiscard]] bool send_file(int fd, off_t offset, std::uint64_t count);

  // A body sent in pieces, for a reply framed around parts of a file (a multipart body), so that
  // no piece needs the whole body in memory. `send_head` sends the head with "Content-Length"
  // set to `content_length`; `send_more` and `send_file_more` then send the body's pieces in
  // order, which must add up to that length. `more_follows` holds a short piece back, so it
  // leaves with the next one. For HEAD, or a status without a body, the pieces send nothing.
  // A failed piece leaves the connection to be closed, its body cut short.
  [[nodiscard]] bool send_head(std::uint64_t content_length);
  [[nodiscard]] bool send_more(std::string_view bytes, bool more_follows);
  [[nodiscard]] bool send_file_more(int fd, off_t offset, std::uint64_t count);

  // End of the chain: when nothing was sent, sends the head with an empty body.
  [[nodiscard]] bool finish();

  // Takes `bytes` more of the process-wide reply budget (server/memory_budgets.h) for what the
  // handler is about to build for this reply, waiting while the budget has no room; the reply
  // gives it back when the writer is destroyed. Meanwhile, a client that accepts no byte of its
  // reply for a while when others wait is cut off: its socket is shut, so the write fails.
  void take_memory(std::size_t bytes);

  // The text of the last failed write.
  [[nodiscard]] const std::string& error_text() const { return error_text_; }
  // Whether the connection must close after this reply rather than read the next request:
  // a write failed, or the reply announced "Connection: close".
  [[nodiscard]] bool must_close_connection() const { return must_close_; }

 private:
  // Formats the head into a buffer of the calling thread, reused from reply to reply.
  std::string_view format_head(std::uint64_t content_length);
  bool write_all(std::string_view head, std::string_view body, int flags = 0);
  [[nodiscard]] bool body_wanted() const;

  int fd_;
  bool head_only_;
  unsigned http_minor_;
  connection_header connection_;
  int status_ = 200;
  bool committed_ = false;
  bool must_close_ = false;
  // Replies carry a handful of headers: kept inline, so setting one costs no allocation.
  boost::container::small_vector<std::pair<std::string, std::string>, 6> headers_;
  std::string error_text_;
  base::byte_budget::hold memory_;  // of the reply budget, once take_memory was called
  shared_body* sending_ = nullptr;  // the shared body being written, whose progress it notes
};

enum class error_kind { reported, decode };

struct attached_error {
  std::string text;
  error_kind kind;
};

struct request_state {
  request_state(const http_request& req, reply_writer& writer) : request(req), reply(writer) {}

  request_view request;     // method, target as received, headers, body
  std::string path;         // the percent-decoded path, used for matching and logging
  std::string query;        // the raw query string, without "?"
  std::string remote_host;  // host part of the connection's remote address ("127.0.0.1")
  std::uint16_t remote_port = 0;
  std::string filepath;  // catch-all parameter of a static mount, with its leading "/"
  reply_writer& reply;
  std::vector<attached_error> errors;  // in the order attached

  void attach_error(std::string text, error_kind kind) {
    errors.push_back({std::move(text), kind});
  }
};

// The reason phrase of a status ("Not Found"); empty for an unknown status.
[[nodiscard]] std::string_view reason_phrase(int status);

}  // namespace server
