#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// `s` without the leading and trailing characters found in `blanks`: by default the blanks and
// tabs that header fields and list elements may carry around their values.
[[nodiscard]] inline std::string_view trim_blanks(std::string_view s,
                                                  std::string_view blanks = " \t") {
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) {
    return {};
  }
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Character classes of the ASCII range; every byte from 0x80 up is in none of them.
[[nodiscard]] constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
[[nodiscard]] constexpr bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

// RFC 3986's classes: the unreserved characters (letters, digits, "-._~") and the
// sub-delimiters "!$&'()*+,;=".
[[nodiscard]] constexpr bool is_unreserved(char c) {
  return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
[[nodiscard]] constexpr bool is_sub_delim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// White space as JSON and the template syntax know it: blank, tab, line feed, carriage return.
[[nodiscard]] constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// HTML's ASCII white space, which also counts the form feed.
[[nodiscard]] constexpr bool is_html_space(char c) { return is_space(c) || c == '\f'; }

// `c` in lower case when it is an ASCII capital letter; any other byte as it is.
[[nodiscard]] constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A copy of `s` with its ASCII capital letters in lower case; other bytes, UTF-8 among them,
// stay as they are.
[[nodiscard]] inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = ascii_lower(c);
  }
  return out;
}

// Whether `a` and `b` are equal once their ASCII letters are in one case; other bytes, UTF-8
// among them, must match exactly. Header names, tokens and tag names compare this way.
[[nodiscard]] constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

[[nodiscard]] constexpr bool starts_with_ignoring_ascii_case(std::string_view s,
                                                             std::string_view prefix) {
  return s.size() >= prefix.size() && equal_ignoring_ascii_case(s.substr(0, prefix.size()), prefix);
}

inline constexpr char lower_hex_digits[] = "0123456789abcdef";
inline constexpr char upper_hex_digits[] = "0123456789ABCDEF";

// Appends the low `digits` hexadecimal digits of `v`, most significant first, in lower case.
inline void append_hex(std::string& out, std::uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out.push_back(lower_hex_digits[(v >> (4 * i)) & 15]);
  }
}

// `s` with every byte written as "%XX" (upper-case digits), except the unreserved characters of
// RFC 3986 (letters, digits, "-._~") and the bytes of `keep`, which stay as they are. What else
// may stay depends on where the text goes, so each caller names its own `keep` and says why.
[[nodiscard]] std::string percent_encode(std::string_view s, std::string_view keep);

// The value of one hexadecimal digit of either case, or -1 for any other byte.
[[nodiscard]] constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Appends the UTF-8 form of the code point `cp`, which the caller has checked is a scalar value
// (at most U+10FFFF, no surrogate). Each form is appended in one call.
inline void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char b[] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    const char b[] = {static_cast<char>(0xE0 | (cp >> 12)),
                      static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                      static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[] = {
        static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

}  // namespace base
