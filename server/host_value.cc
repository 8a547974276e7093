/*
 * Checks a host and optional port by consuming a view from the front. The bracketed and plain
 * branches each leave `host` at whatever follows the host part, so one shared tail checks the
 * port.
 */
#include "server/host_value.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include "base/text.h"

namespace server {
namespace {

bool is_hex_digit(char c) { return base::hex_value(c) >= 0; }

}  // namespace

bool valid_host_value(std::string_view value) {
  std::string_view host = value;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) {
      return false;
    }
    // Copied because inet_pton needs a terminated string.
    const std::string literal(host.substr(1, close - 1));
    host.remove_prefix(close + 1);
    in6_addr ignored;
    const bool future = literal.size() > 1 && (literal[0] == 'v' || literal[0] == 'V');
    if (future) {
      // "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
      const std::size_t dot = literal.find('.');
      // A dot at index 1 means no hex digits: "v1.a" passes, "v.a" and "v1." do not.
      if (dot == std::string::npos || dot == 1 || dot + 1 == literal.size()) {
        return false;
      }
      for (std::size_t i = 1; i < dot; ++i) {
        if (!is_hex_digit(literal[i])) {
          return false;
        }
      }
      for (std::size_t i = dot + 1; i < literal.size(); ++i) {
        const char c = literal[i];
        if (!base::is_unreserved(c) && !base::is_sub_delim(c) && c != ':') {
          return false;
        }
      }
    } else if (::inet_pton(AF_INET6, literal.c_str(), &ignored) != 1) {
      return false;
    }
  } else {
    const std::size_t colon = host.find(':');
    // Without a colon, find gives npos and min makes the whole text the host.
    for (std::size_t i = 0; i < std::min(colon, host.size()); ++i) {
      const char c = host[i];
      if (c == '%') {
        // The bound keeps both reads inside the text; a colon in either place fails as a non-hex
        // digit.
        if (i + 2 >= host.size() || !is_hex_digit(host[i + 1]) || !is_hex_digit(host[i + 2])) {
          return false;
        }
        i += 2;
      } else if (!base::is_unreserved(c) && !base::is_sub_delim(c)) {
        return false;
      }
    }
    host.remove_prefix(std::min(colon, host.size()));
  }
  if (host.empty()) {
    return true;
  }
  // Catches text after the bracket, as in "[::1]x".
  if (host.front() != ':') {
    return false;
  }
  host.remove_prefix(1);
  // True for no digits, so "host:" passes; the port's size is not limited here.
  return std::all_of(host.begin(), host.end(), [](char c) { return base::is_digit(c); });
}

}  // namespace server
