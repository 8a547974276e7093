/*
 * Turns the source text of template literals into values and answers nothing for malformed input.
 * String bodies go through `unquote`, whose bytes `single_code_point` can then read as one UTF-8
 * character; numbers take their own path through `parse_number`. The functions share no state, so
 * they can be called in any order.
 */
#include "html_template/literals.h"

#include <charconv>
#include <climits>

#include "base/text.h"

namespace html_template {
std::optional<std::string> unquote(std::string_view body) {
  std::string out;
  for (size_t k = 0; k < body.size(); ++k) {
    const char c = body[k];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A lone backslash at the end has nothing to escape.
    if (++k >= body.size()) {
      return std::nullopt;
    }
    const char e = body[k];
    switch (e) {
      case 'a':
        out.push_back('\a');
        continue;
      case 'b':
        out.push_back('\b');
        continue;
      case 'f':
        out.push_back('\f');
        continue;
      case 'n':
        out.push_back('\n');
        continue;
      case 'r':
        out.push_back('\r');
        continue;
      case 't':
        out.push_back('\t');
        continue;
      case 'v':
        out.push_back('\v');
        continue;
      case '\\':
      case '"':
      case '\'':
        out.push_back(e);
        continue;
      default:
        break;
    }
    if (e >= '0' && e <= '7') {
      // `k` stands on the first of exactly three octal digits, so index k + 2 must exist. \101
      // gives 1, 8, 65, the letter A, while \777 gives 511 and does not fit a byte.
      if (k + 2 >= body.size()) {
        return std::nullopt;
      }
      int v = 0;
      for (size_t j = k; j < k + 3; ++j) {
        if (body[j] < '0' || body[j] > '7') {
          return std::nullopt;
        }
        v = v * 8 + (body[j] - '0');
      }
      if (v > 255) {
        return std::nullopt;
      }
      out.push_back(static_cast<char>(v));
      k += 2;
      continue;
    }
    const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0 || k + digits >= body.size()) {
      return std::nullopt;
    }
    std::uint32_t v = 0;
    for (size_t j = k + 1; j <= k + digits; ++j) {
      if (base::hex_value(body[j]) < 0) {
        return std::nullopt;
      }
      v = v * 16 + static_cast<std::uint32_t>(base::hex_value(body[j]));
    }
    if (e == 'x') {
      out.push_back(static_cast<char>(v));
    } else {
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        return std::nullopt;
      }
      base::append_utf8(out, v);
    }
    k += digits;
  }
  return out;
}

std::optional<std::int64_t> single_code_point(std::string_view s) {
  if (s.empty()) {
    return std::nullopt;
  }
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || s.size() != len) {
    return std::nullopt;
  }
  // Dropping the length marker leaves the lead byte's payload: for C3 A9 the mask is 1F, C3 leaves
  // 3, and 3 shifted by six joined with 29 is E9.
  std::int64_t cp = len == 1 ? b0 : (b0 & (0x7F >> len));
  for (size_t k = 1; k < len; ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  }
  return cp;
}

std::optional<value> parse_number(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != '_') {
      digits.push_back(c);
    }
  }
  bool negative = false;
  std::string_view s = digits;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Hexadecimal is settled first because its digits include e, which would send 0x1E to the
  // floating-point branch.
  if (s.starts_with("0x") || s.starts_with("0X")) {
    s.remove_prefix(2);
    std::uint64_t u = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), u, 16);
    if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) {
      return std::nullopt;
    }
    // The negative side reaches one further, so -0x8000000000000000 is accepted; 0 - u then wraps
    // to the two's complement of the result.
    if (u > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0)) {
      return std::nullopt;
    }
    return value::of_int(negative ? static_cast<std::int64_t>(0 - u)
                                  : static_cast<std::int64_t>(u));
  }
  if (s.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t v = 0;
    // The minus stays on for the conversion, since 9223372036854775808 without it overflows; a
    // plus is left off because from_chars does not accept one.
    const std::string_view signed_text = negative ? std::string_view(digits) : s;
    auto [end, ec] =
        std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
    if (ec != std::errc{} || end != signed_text.data() + signed_text.size()) {
      return std::nullopt;
    }
    return value::of_int(v);
  }
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc{} || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return value::of_real(negative ? -d : d);
}

}  // namespace html_template
