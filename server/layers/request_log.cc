/*
 * Turns a finished request into one access-log entry and writes it to standard output. `leave`
 * fills a `log_entry`, mostly with views into the request state, and `append_log_entry` lays out
 * its columns from left to right in a string kept per thread. `format_log_entry` runs the same
 * layout into a fresh string for callers that want the text itself. Colour sequences from the two
 * colour functions are opened before a column and closed with `reset_colour`, so padding inside
 * the column is coloured too.
 */
#include "server/layers/request_log.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fd_io.h"
#include "base/reused_buffer.h"
#include "server/layers/client_address.h"
#include "server/layers/log_format.h"

namespace server::layers {
namespace {

// `chars` is the width of `text` in columns, which may differ from its size in bytes. Text wider
// than `width` is written whole and pushes the later columns right.
void append_padded_left(std::string& out, std::string_view text, size_t width, size_t chars) {
  if (chars < width) {
    out.append(width - chars, ' ');
  }
  out.append(text);
}

}  // namespace

// An unset or empty TERM still allows colour.
bool log_colours_wanted() {
  const char* term = std::getenv("TERM");
  return ::isatty(STDOUT_FILENO) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

// The view points into this thread's buffer, so a later call on the same thread with another
// second overwrites its text.
std::string_view log_timestamp(std::time_t t) {
  thread_local std::time_t cached_second = -1;
  thread_local char cached_text[32];
  thread_local size_t cached_size = 0;
  if (t != cached_second) {
    std::tm local{};
    localtime_r(&t, &local);
    // `tm_year` counts from 1900 and `tm_mon` from 0: 126 and 11 are written as 2026/12.
    const int n = std::snprintf(cached_text, sizeof cached_text, "%04d/%02d/%02d - %02d:%02d:%02d",
                                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                local.tm_hour, local.tm_min, local.tm_sec);
    cached_size = n > 0 ? static_cast<size_t>(n) : 0;
    cached_second = t;
  }
  return {cached_text, cached_size};
}

// Whatever lies outside 200 to 499 takes the last colour, so 101 looks like 500.
std::string_view status_colour(int status) {
  if (status >= 200 && status < 300) {
    return "\033[97;42m";
  }
  if (status >= 300 && status < 400) {
    return "\033[90;47m";
  }
  if (status >= 400 && status < 500) {
    return "\033[90;43m";
  }
  return "\033[97;41m";
}

// The match is case-sensitive: "get" gets the plain reset sequence, as an unknown method does.
std::string_view method_colour(std::string_view method) {
  if (method == "GET") {
    return "\033[97;44m";
  }
  if (method == "POST") {
    return "\033[97;46m";
  }
  if (method == "PUT") {
    return "\033[90;43m";
  }
  if (method == "DELETE") {
    return "\033[97;41m";
  }
  if (method == "PATCH") {
    return "\033[97;42m";
  }
  if (method == "HEAD") {
    return "\033[97;45m";
  }
  if (method == "OPTIONS") {
    return "\033[90;47m";
  }
  return "\033[0m";
}

std::string format_log_entry(const log_entry& e, bool colour) {
  std::string out;
  append_log_entry(out, e, colour);
  return out;
}

void append_log_entry(std::string& out, const log_entry& e, bool colour) {
  out.append("[access] ").append(e.timestamp).append(" |");
  if (colour) {
    out.append(status_colour(e.status));
  }
  out.push_back(' ');
  char status[16];
  const auto [end, ec] = std::to_chars(status, status + sizeof status, e.status);
  const auto status_size = ec == std::errc() ? static_cast<size_t>(end - status) : 0;
  // The sizes are unsigned, so the subtraction is made only when it cannot wrap.
  if (status_size < 3) {
    out.append(3 - status_size, ' ');
  }
  out.append(status, status_size);
  out.push_back(' ');
  if (colour) {
    out.append(reset_colour);
  }
  out.append("| ");
  // The latency is written in place and then moved right; the micro sign takes two bytes but
  // one column.
  const size_t latency_at = out.size();
  append_latency(out, e.latency);
  const std::string_view latency(out.data() + latency_at, out.size() - latency_at);
  // Counted before the insert, which may move the string's storage and leave `latency` dangling.
  // "1.5µs" is 6 bytes but 5 columns, so 8 spaces go in front.
  const size_t latency_chars =
      latency.size() - (latency.find("\xc2\xb5") != std::string_view::npos ? 1 : 0);
  if (latency_chars < 13) {
    out.insert(latency_at, 13 - latency_chars, ' ');
  }
  out.append(" | ");
  append_padded_left(out, e.client, 15, e.client.size());
  out.append(" |");
  if (colour) {
    out.append(method_colour(e.method));
  }
  out.push_back(' ');
  out.append(e.method);
  if (e.method.size() < 7) {
    out.append(7 - e.method.size(), ' ');
  }
  out.push_back(' ');
  if (colour) {
    out.append(reset_colour);
  }
  out.append(" \"");
  append_escaped(out, e.path);
  if (!e.query.empty()) {
    out.push_back('?');
    append_escaped(out, e.query);
  }
  out.push_back('"');
  out.push_back('\n');
  // The number rises only for errors that are printed, so skipped kinds leave no gap in the
  // numbering.
  if (e.errors != nullptr) {
    int number = 0;
    for (const attached_error& err : *e.errors) {
      if (err.kind != error_kind::reported) {
        continue;
      }
      char label[32];
      const int n = std::snprintf(label, sizeof label, "Error #%02d: ", ++number);
      out.append(label, static_cast<size_t>(n));
      out.append(err.text).push_back('\n');
    }
  }
}

void request_log::leave(const request_state& ctx, const start& s) const noexcept {
  try {
    // Read first, so that building the entry does not count towards the latency.
    const auto now = std::chrono::steady_clock::now();
    // Kept in a local because `e.client` is a view that must stay valid until the entry is built.
    const std::string client = client_address(ctx.remote_host, ctx.request.message());
    log_entry e;
    e.timestamp = log_timestamp(std::time(nullptr));
    e.status = ctx.reply.status();
    e.latency = std::chrono::duration_cast<std::chrono::nanoseconds>(now - s.clock);
    e.client = client;
    e.method = ctx.request.method();
    e.path = ctx.path;
    e.query = ctx.query;
    e.errors = &ctx.errors;
    // Reused from entry to entry on this thread, so that an entry costs no allocation; one made
    // large by a long path is let go rather than kept by an idle connection.
    thread_local std::string entry;
    // `append_log_entry` adds to what is there, so the previous entry must go first.
    entry.clear();
    append_log_entry(entry, e, colour_);
    (void)base::write_all(STDOUT_FILENO,
                          entry);  // a log that cannot be written is not the reply's fault
    base::release_if_large(entry);
  } catch (...) {
    // An entry that cannot be built (no memory) is dropped; the reply is unaffected.
  }
}

}  // namespace server::layers
