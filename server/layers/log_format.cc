/*
 * Writes durations and text from a client in the form the log shows. Durations stay in integers
 * throughout: the fraction's decimal digits are divided off first, and what is left is the whole
 * part. Text is walked one decoded character at a time, and a byte that does not decode is escaped
 * by itself. The append functions do the work on the caller's string, and the other two public
 * functions wrap them.
 */
#include "server/layers/log_format.h"

#include <cstdint>

#include "base/printable.h"
#include "base/text.h"
#include "base/utf8.h"

namespace server::layers {
namespace {

// Appends the digits of `v` below 10^prec as a fraction without trailing zeros (nothing when all
// of them are zero) and gives v / 10^prec.
std::uint64_t append_fraction(std::string& out, std::uint64_t v, int prec) {
  // The buffer limits `prec` to 16; the callers pass 3, 6 and 9. Digits come out last one first,
  // and `last` keeps the rightmost one that is not zero. With v = 1500 and prec = 3 the digits are
  // "500", `last` is 0, ".5" is appended and 1 returned.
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
  // Zeros before the last non-zero digit stay: 12'003'000 with prec 6 gives ".003".
  if (any) {
    out.push_back('.');
    out.append(digits, static_cast<size_t>(last + 1));
  }
  return v;
}

// Writes the fraction after the integer part: build the integer part first, then the fraction.
void append_number(std::string& out, std::uint64_t v, int prec) {
  // The whole part is known only after the fraction has been divided off, so the fraction waits in
  // its own string.
  std::string frac;
  const std::uint64_t whole = append_fraction(frac, v, prec);
  out.append(std::to_string(whole));
  out.append(frac);
}

}  // namespace

void append_latency(std::string& out, std::chrono::nanoseconds d) {
  using namespace std::chrono;
  // A negative duration never passes this test and keeps its fraction: -90.5 s becomes "-1m30.5s".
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
  // Below one second a single unit is used, and `prec` is the number of decimal digits between it
  // and a nanosecond.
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
  // Zero minutes are written once there are hours, so 3600 s reads "1h0m0s".
  if (hours > 0 || mins > 0) {
    out.append(std::to_string(mins)).append("m");
  }
  out.append(std::to_string(secs % 60)).append(frac).append("s");
}

void append_escaped(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const auto [c, len] = base::decode_utf8(text);
    // A zero length marks a byte that starts no valid sequence. Dropping just that byte lets
    // decoding resume at the next one and keeps the loop moving.
    if (len == 0) {
      out.append("\\x");
      base::append_hex(out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    const std::string_view bytes = text.substr(0, len);
    text.remove_prefix(len);
    // Both characters lie in the printable ASCII range, so this test must come before the next.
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

std::string format_latency(std::chrono::nanoseconds d) {
  std::string out;
  append_latency(out, d);
  return out;
}

std::string quote_path(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  append_escaped(out, text);
  out.push_back('"');
  return out;
}

}  // namespace server::layers
