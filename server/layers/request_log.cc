#include "server/layers/request_log.h"

#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fd_io.h"
#include "base/printable.h"
#include "base/reused_buffer.h"
#include "base/text.h"
#include "server/layers/client_address.h"

namespace server::layers {
namespace {

// Appends the digits of `v` below 10^prec as a fraction without trailing zeros (nothing when all
// of them are zero) and gives v / 10^prec.
std::uint64_t append_fraction(std::string& out, std::uint64_t v, int prec) {
  char digits[16];
  bool any = false;
  int last = -1;
  for (int i = prec - 1; i >= 0; --i) {
    const auto d = static_cast<char>('0' + v % 10);
    v /= 10;
    digits[i] = d;
    if (d != '0' && !any) {
      any = true;
      last = i;
    }
  }
  if (any) {
    out.push_back('.');
    out.append(digits, static_cast<size_t>(last + 1));
  }
  return v;
}

// Writes the fraction after the integer part: build the integer part first, then the fraction.
void append_number(std::string& out, std::uint64_t v, int prec) {
  std::string frac;
  const std::uint64_t whole = append_fraction(frac, v, prec);
  out.append(std::to_string(whole));
  out.append(frac);
}

void append_padded_left(std::string& out, std::string_view text, size_t width, size_t chars) {
  if (chars < width) {
    out.append(width - chars, ' ');
  }
  out.append(text);
}

// Decodes one UTF-8 sequence at the start of `s`; gives the code point and its length, or
// length 0 when the first byte does not begin a valid, shortest-form sequence of a scalar value.
std::pair<char32_t, size_t> decode_utf8(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    return {b0, 1};
  }
  auto cont = [&](size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
  };
  auto byte = [&](size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F);
  };
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    return {(static_cast<char32_t>(b0 & 0x1F) << 6) | byte(1), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    const char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2);
    if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
      return {c, 3};
    }
    return {0, 0};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const char32_t c =
        (static_cast<char32_t>(b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      return {c, 4};
    }
  }
  return {0, 0};
}

void append_latency(std::string& out, std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d > minutes(1)) {
    d = duration_cast<seconds>(d);
  }
  std::int64_t count = d.count();
  if (count == 0) {
    out.append("0s");
    return;
  }
  // The magnitude as unsigned, so that the most negative count does not overflow.
  std::uint64_t u = static_cast<std::uint64_t>(count);
  if (count < 0) {
    out.push_back('-');
    u = 0 - u;
  }
  if (u < 1'000'000'000) {
    if (u < 1'000) {
      out.append(std::to_string(u)).append("ns");
    } else if (u < 1'000'000) {
      append_number(out, u, 3);
      out.append("µs");
    } else {
      append_number(out, u, 6);
      out.append("ms");
    }
    return;
  }
  std::string frac;
  std::uint64_t secs = append_fraction(frac, u, 9);
  const std::uint64_t hours = secs / 3600;
  const std::uint64_t mins = secs / 60 % 60;
  if (hours > 0) {
    out.append(std::to_string(hours)).append("h");
  }
  if (hours > 0 || mins > 0) {
    out.append(std::to_string(mins)).append("m");
  }
  out.append(std::to_string(secs % 60)).append(frac).append("s");
}

void append_quoted_chars(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const auto [c, len] = decode_utf8(text);
    if (len == 0) {
      out.append("\\x");
      base::append_hex(out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    const std::string_view bytes = text.substr(0, len);
    text.remove_prefix(len);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x80 && base::is_printable(c)) {
      out.append(bytes);
    } else {
      switch (c) {
        case '\a':
          out.append("\\a");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\v':
          out.append("\\v");
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out.append("\\x");
            base::append_hex(out, c, 2);
          } else if (c < 0x10000) {
            out.append("\\u");
            base::append_hex(out, c, 4);
          } else {
            out.append("\\U");
            base::append_hex(out, c, 8);
          }
      }
    }
  }
}

}  // namespace

std::string format_latency(std::chrono::nanoseconds d) {
  std::string out;
  append_latency(out, d);
  return out;
}

std::string quote_path(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  append_quoted_chars(out, text);
  out.push_back('"');
  return out;
}

bool log_colours_wanted() {
  const char* term = std::getenv("TERM");
  return ::isatty(STDOUT_FILENO) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

std::string_view log_timestamp(std::time_t t) {
  thread_local std::time_t cached_second = -1;
  thread_local char cached_text[32];
  thread_local size_t cached_size = 0;
  if (t != cached_second) {
    std::tm local{};
    localtime_r(&t, &local);
    const int n = std::snprintf(cached_text, sizeof cached_text, "%04d/%02d/%02d - %02d:%02d:%02d",
                                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                local.tm_hour, local.tm_min, local.tm_sec);
    cached_size = n > 0 ? static_cast<size_t>(n) : 0;
    cached_second = t;
  }
  return {cached_text, cached_size};
}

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
  append_quoted_chars(out, e.path);
  if (!e.query.empty()) {
    out.push_back('?');
    append_quoted_chars(out, e.query);
  }
  out.push_back('"');
  out.push_back('\n');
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
    const auto now = std::chrono::steady_clock::now();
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
