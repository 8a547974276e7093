/*
 * Runs a handler so that nothing it throws gets past, reports the failure on standard error and
 * answers with status 500. The report is built as one string from the time, the request head in
 * debug mode, the failure's text and the call trace, then written under a process-wide lock.
 * Building or writing the report may itself fail; that is swallowed, so the reply is still
 * attempted.
 */
#include "server/layers/recovery.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "base/fd_io.h"
#include "base/text.h"
#include "server/http_request.h"
#include "server/layers/request_log.h"
#include "server/layers/run_mode.h"

namespace server::layers {
namespace {

// Guards standard error for the length of one report, so reports of concurrent requests never mix.
std::mutex report_mutex;

// Upper case at the start and after each hyphen, lower case elsewhere: "x-real-ip" becomes
// "X-Real-Ip". Only ASCII letters change.
std::string canonical_header_name(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return out;
}

// The comparison is exact, so the name must have gone through canonical_header_name first;
// otherwise "authorization" would be printed with its value.
bool masked(std::string_view name) {
  return name == "Authorization" || name == "Cookie" || name == "Proxy-Authorization";
}

// run_recovered is listed because a trace captured in one of its catch blocks begins there.
bool is_machinery(const std::string& name) {
  return name.find("boost::stacktrace::") != std::string::npos ||
         name.find("handler_failure::handler_failure") != std::string::npos ||
         name.find("server::layers::run_recovered") != std::string::npos;
}

// The frame that starts a connection's thread; frames beyond it belong to the C library.
bool is_thread_entry(const std::string& name) {
  return name.find("server::connection_thread_entry") != std::string::npos;
}

}  // namespace

// Default construction of the stacktrace captures the current stack. It has to happen here, before
// the throw unwinds the handler's frames.
handler_failure::handler_failure(std::string text) : text_(std::move(text)), trace_() {}

std::string stderr_timestamp() {
  const std::string_view t = log_timestamp(std::time(nullptr));  // "YYYY/MM/DD - hh:mm:ss"
  // The first 10 characters are the date; the time starts at 13, after " - ".
  std::string out(t.substr(0, 10));
  out.push_back(' ');
  if (t.size() > 13) {
    out.append(t.substr(13));
  }
  return out;
}

std::string format_request_head(const http_request& req) {
  std::string out;
  const auto method = req.method_string();
  const auto target = req.target();
  out.append(method.data(), method.size()).push_back(' ');
  out.append(target.data(), target.size());
  out.append(" HTTP/")
      .append(std::to_string(req.version() / 10))
      .append(".")
      .append(std::to_string(req.version() % 10))
      .append("\r\n");
  // The values are views into `req`, while the names are owned because their case was rewritten.
  std::vector<std::pair<std::string, std::string_view>> others;
  std::string host;
  std::string transfer_encoding;
  for (const auto& field : req) {
    const auto n = field.name_string();
    const auto v = field.value();
    std::string name = canonical_header_name(std::string_view(n.data(), n.size()));
    const std::string_view value = base::trim_blanks(std::string_view(v.data(), v.size()), " \t\r");
    if (name == "Host") {
      // The first value that is not empty wins, and later "Host" fields are dropped.
      if (host.empty()) {
        host = value;
      }
    } else if (name == "Transfer-Encoding") {
      // Repeated fields become one line: "gzip" and "chunked" give "gzip,chunked".
      if (!transfer_encoding.empty()) {
        transfer_encoding.push_back(',');
      }
      transfer_encoding.append(value);
    } else {
      others.emplace_back(std::move(name), value);
    }
  }
  if (!host.empty()) {
    out.append("Host: ").append(host).append("\r\n");
  }
  if (!transfer_encoding.empty()) {
    out.append("Transfer-Encoding: ").append(transfer_encoding).append("\r\n");
  }
  // The sort must be stable, so that several values of one name keep the order in which they were
  // received.
  std::stable_sort(others.begin(), others.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, value] : others) {
    out.append(name).append(": ");
    if (masked(name)) {
      out.push_back('*');
    } else {
      out.append(value);
    }
    out.append("\r\n");
  }
  out.append("\r\n");
  return out;
}

std::string format_trace(const boost::stacktrace::stacktrace& trace) {
  std::string out;
  std::string loaded_file;
  std::vector<std::string> lines;
  bool readable = false;
  // Machinery frames are skipped only until the first other frame; the same names further out are
  // printed.
  bool leading = true;
  for (const boost::stacktrace::frame& captured : trace) {
    // A captured address is where the call returns to, which can be the next line, or the next
    // function after a call that never returns; one byte back lies inside the call itself.
    const boost::stacktrace::frame frame(
        reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(
            reinterpret_cast<std::uintptr_t>(captured.address()) - 1));
    const std::string name = frame.name();
    if (leading && is_machinery(name)) {
      continue;
    }
    leading = false;
    const std::string file = frame.source_file();
    const std::size_t line = frame.source_line();
    char address[32];
    // Prints the address as captured, not the one moved back by a byte for the lookup.
    std::snprintf(
        address, sizeof address, " (0x%llx)\n",
        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(captured.address())));
    out.append(file.empty() ? "???" : file)
        .append(":")
        .append(std::to_string(line))
        .append(address);
    // Neighbouring frames often share a file, so the lines of the last one loaded are kept and
    // read again only when the file changes.
    if (!file.empty() && file != loaded_file) {
      loaded_file = file;
      lines.clear();
      std::ifstream in(file);
      // Taken before the loop, because reading to the end leaves the stream in a failed state.
      readable = static_cast<bool>(in);
      for (std::string text; std::getline(in, text);) {
        lines.push_back(std::move(text));
      }
    }
    if (!file.empty() && readable) {
      out.append("\t").append(name).append(": ");
      if (line >= 1 && line <= lines.size()) {
        out.append(base::trim_blanks(lines[line - 1], " \t\r"));
      } else {
        out.append("???");
      }
      out.append("\n");
    }
    // The check follows the output, so the entry frame itself is still shown.
    if (is_thread_entry(name)) {
      break;
    }
  }
  return out;
}

std::string format_failure_message(const http_request& req, std::string_view text,
                                   const boost::stacktrace::stacktrace& trace) {
  std::string out = "[Recovery] ";
  out.append(log_timestamp(std::time(nullptr))).append(" panic recovered:\n");
  if (debug_mode()) {
    out.append(format_request_head(req)).append("\n");
  }
  out.append(text).append("\n");
  out.append(format_trace(trace));
  out.append(reset_colour);
  return out;
}

void write_failure_report(std::string_view message) noexcept {
  try {
    // The escape sequence turns the text red, and the message has to end the colour itself, as
    // format_failure_message does with reset_colour. The string is complete before the lock is
    // taken, so other reports wait only for the write.
    std::string report = "\n\n\033[31m";
    report.append(stderr_timestamp()).append(" ").append(message).append("\n");
    const std::scoped_lock lock(report_mutex);
    (void)base::write_all(STDERR_FILENO, report);
  } catch (...) {
    // Out of memory while reporting: nothing more can be said.
  }
}

void run_recovered(request_state& ctx, const std::function<void(request_state&)>& fn) noexcept {
  try {
    // An empty function counts as success; calling it would throw std::bad_function_call.
    if (fn) {
      fn(ctx);
    }
    return;
  } catch (const handler_failure& failure) {
    // The catch clauses beside this one do not cover an exception thrown in here, and one leaving
    // a noexcept function ends the process. Hence the inner try.
    try {
      write_failure_report(
          format_failure_message(ctx.request.message(), failure.what(), failure.trace()));
    } catch (...) {
    }
  } catch (const std::exception& e) {
    // Such an exception carries no trace, so one is captured here, after unwinding. It shows the
    // calls that led to this layer, not the place of the throw.
    try {
      write_failure_report(
          format_failure_message(ctx.request.message(), e.what(), boost::stacktrace::stacktrace()));
    } catch (...) {
    }
  } catch (...) {
    try {
      write_failure_report(format_failure_message(ctx.request.message(), "unknown failure",
                                                  boost::stacktrace::stacktrace()));
    } catch (...) {
    }
  }
  // Reached after a failure of any kind, even when its report could not be built; a handler that
  // succeeded has returned above.
  try {
    ctx.reply.set_status(500);
    (void)ctx.reply.finish();
  } catch (...) {
    // Only the debug warning of a late status can throw (no memory); the reply stands as it is.
  }
}

}  // namespace server::layers
