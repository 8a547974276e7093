#include "server/layers/client_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>

#include "base/text.h"
#include "server/http_request.h"

namespace server::layers {
namespace {

// Strict dotted decimal: four parts of one to three digits, each at most 255, no leading zero.
// Parsed and written here rather than by inet_pton/inet_ntop: glibc formats with sprintf, which
// would be the largest cost of a log entry.
std::optional<std::array<unsigned, 4>> parse_ipv4(std::string_view text) {
  std::array<unsigned, 4> parts{};
  size_t i = 0;
  for (size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') {
        return std::nullopt;
      }
      ++i;
    }
    const size_t start = i;
    unsigned value = 0;
    while (i < text.size() && base::is_digit(text[i]) && i - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    const size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) {
      return std::nullopt;
    }
    parts[part] = value;
  }
  if (i != text.size()) {
    return std::nullopt;
  }
  return parts;
}

std::string format_ipv4(const std::array<unsigned, 4>& parts) {
  std::string out;
  out.reserve(15);
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      out.push_back('.');
    }
    const unsigned v = parts[i];
    if (v >= 100) {
      out.push_back(static_cast<char>('0' + v / 100));
    }
    if (v >= 10) {
      out.push_back(static_cast<char>('0' + v / 10 % 10));
    }
    out.push_back(static_cast<char>('0' + v % 10));
  }
  return out;
}

bool valid_ip(std::string_view text) {
  if (parse_ipv4(text)) {
    return true;
  }
  char buf[INET6_ADDRSTRLEN + 1];
  if (text.empty() || text.size() >= sizeof buf) {
    return false;
  }
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  unsigned char addr[sizeof(in6_addr)];
  return inet_pton(AF_INET6, buf, addr) == 1;
}

// The host part of "host", "host:port", "[v6]" or "[v6]:port".
std::string_view host_part(std::string_view s) {
  s = base::trim_blanks(s);
  if (!s.empty() && s.front() == '[') {
    const size_t close = s.find(']');
    if (close == std::string_view::npos) {
      return {};
    }
    return s.substr(1, close - 1);
  }
  const size_t colon = s.find(':');
  if (colon != std::string_view::npos && s.find(':', colon + 1) == std::string_view::npos) {
    return s.substr(0, colon);  // one colon: IPv4 or a name with a port
  }
  return s;
}

// The first item of a forwarding value, when every item in it is a valid address. The items are
// examined from the last one, as a walk through trusted proxies would; with every proxy trusted
// the walk always reaches the first item.
std::optional<std::string_view> forwarded_client(std::string_view value) {
  if (value.empty()) {
    return std::nullopt;
  }
  std::string_view first;
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    const std::string_view item = base::trim_blanks(
        value.substr(start, comma == std::string_view::npos ? value.npos : comma - start));
    if (!valid_ip(item)) {
      return std::nullopt;
    }
    if (start == 0) {
      first = item;
    }
    if (comma == std::string_view::npos) {
      return first;
    }
    start = comma + 1;
  }
}

}  // namespace

std::optional<std::string> canonical_ip(std::string_view text) {
  if (const auto v4 = parse_ipv4(text)) {
    return format_ipv4(*v4);
  }
  char buf[INET6_ADDRSTRLEN + 1];
  if (text.empty() || text.size() >= sizeof buf) {
    return std::nullopt;
  }
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  in6_addr v6{};
  if (inet_pton(AF_INET6, buf, &v6) != 1) {
    return std::nullopt;
  }
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    return format_ipv4({v6.s6_addr[12], v6.s6_addr[13], v6.s6_addr[14], v6.s6_addr[15]});
  }
  char out[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, &v6, out, sizeof out);
}

std::string client_address(std::string_view remote_host, const http_request& req) {
  const std::optional<std::string> remote = canonical_ip(host_part(remote_host));
  if (!remote) {
    return {};
  }
  for (const std::string_view name : {"X-Forwarded-For", "X-Real-IP"}) {
    const auto it = req.find(boost::beast::string_view(name.data(), name.size()));
    if (it == req.end()) {
      continue;
    }
    const auto value = it->value();
    if (auto client = forwarded_client(std::string_view(value.data(), value.size()))) {
      return std::string(*client);
    }
  }
  return *remote;
}

}  // namespace server::layers
