#include "host/client_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace host {
namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

bool valid_ip(std::string_view text) {
  char buf[INET6_ADDRSTRLEN + 1];
  if (text.empty() || text.size() >= sizeof buf) {
    return false;
  }
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  unsigned char addr[sizeof(in6_addr)];
  return inet_pton(AF_INET, buf, addr) == 1 || inet_pton(AF_INET6, buf, addr) == 1;
}

// The host part of "host", "host:port", "[v6]" or "[v6]:port".
std::string_view host_part(std::string_view s) {
  s = trim_blanks(s);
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
    const std::string_view item = trim_blanks(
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
  char buf[INET6_ADDRSTRLEN + 1];
  if (text.empty() || text.size() >= sizeof buf) {
    return std::nullopt;
  }
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  char out[INET6_ADDRSTRLEN];
  in_addr v4{};
  if (inet_pton(AF_INET, buf, &v4) == 1) {
    return inet_ntop(AF_INET, &v4, out, sizeof out);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, buf, &v6) != 1) {
    return std::nullopt;
  }
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, v6.s6_addr + 12, 4);
    return inet_ntop(AF_INET, &v4, out, sizeof out);
  }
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

}  // namespace host
