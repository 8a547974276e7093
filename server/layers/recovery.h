#pragma once

// The recovery layer and the failure it recovers from.
//
// The layer runs a handler; whatever the handler (or anything it calls) throws ends there: a
// report goes to standard error through one locked writer, the status becomes 500 and the head
// goes out at once with an empty body. When the head had gone out already, the reply keeps its
// status. The report names the request (in debug mode), the failure's text and the call trace.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include <boost/stacktrace.hpp>

#include "server/request_state.h"

namespace server::layers {

// A failure raised inside a handler. It carries its text and the call trace captured where it was
// constructed, that is, at the throw. Only the recovery layer catches it.
class handler_failure : public std::exception {
 public:
  explicit handler_failure(std::string text);
  [[nodiscard]] const char* what() const noexcept override { return text_.c_str(); }
  [[nodiscard]] const boost::stacktrace::stacktrace& trace() const noexcept { return trace_; }

 private:
  std::string text_;
  boost::stacktrace::stacktrace trace_;
};

// Runs `fn` on `ctx` and recovers from every exception it lets out, as described above.
void run_recovered(request_state& ctx, const std::function<void(request_state&)>& fn) noexcept;

// The request head as the report shows it: the request line with the target as received, "Host",
// "Transfer-Encoding" when present, then every other header field ("Trailer" too) sorted by name
// (names in canonical case, one line per value), CRLF after every line and an empty line at the
// end. The values of "Authorization", "Cookie" and "Proxy-Authorization" are replaced by "*".
// Neither the body nor the trailer fields that came with it are part of it.
[[nodiscard]] std::string format_request_head(const http_request& req);

// The call trace, one frame per line as "file:line (0x address)", each followed, when the source
// file can be read, by "\tfunction: source line" (the line trimmed of blanks, "???" when the file
// has no such line). Frames of the trace capture and of handler_failure's constructor are left
// out at the start, and frames past the connection thread's entry at the end.
[[nodiscard]] std::string format_trace(const boost::stacktrace::stacktrace& trace);

// The whole report message for a failure with `text` and `trace` in the current run mode.
[[nodiscard]] std::string format_failure_message(const http_request& req, std::string_view text,
                                                 const boost::stacktrace::stacktrace& trace);

// The report writer: writes "\n\n\033[31m", the local date and time, a blank, `message` and a
// newline to standard error in one write, serialised with every other report. Never throws.
void write_failure_report(std::string_view message) noexcept;

// The date and time prefix of standard error lines: "2026/12/21 08:46:58".
[[nodiscard]] std::string stderr_timestamp();

}  // namespace server::layers
