// The client address of the request log, against a second reading of its rule that checks
// addresses with the C library's inet_pton and writes them with inet_ntop. The input is lines:
// the connection's remote host, then header fields, each line's first byte naming the field
// ('f' X-Forwarded-For, 'F' x-forwarded-for, 'r' X-Real-IP, 'R' x-real-ip, else X-Other) and the
// rest its value.
//
// Properties, beyond "no crash and no sanitizer report":
//   - the address is the one the rule gives: the first item (trimmed) of the first value of
//     X-Forwarded-For, else of X-Real-IP, when every item of that value is an address; else the
//     remote address in canonical form; empty when the remote host is not an address;
//   - what it gives is empty or an address;
//   - canonical_ip gives inet_ntop's text for every IPv6 address that is not IPv4-mapped, the
//     dotted form for IPv4 and IPv4-mapped ones, and nothing for what inet_pton refuses.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "server/http_request.h"
#include "server/layers/client_address.h"

namespace {

std::string_view trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool is_v4(const std::string& s) {
  in_addr a{};
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool is_v6(const std::string& s) {
  in6_addr a{};
  return ::inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

bool is_address(std::string_view s) { return is_v4(std::string(s)) || is_v6(std::string(s)); }

std::optional<std::string> canonical(std::string_view text) {
  const std::string s(text);
  char out[INET6_ADDRSTRLEN];
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    return ::inet_ntop(AF_INET, &v4, out, sizeof out);
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) != 1) {
    return std::nullopt;
  }
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, v6.s6_addr + 12, 4);
    return ::inet_ntop(AF_INET, &v4, out, sizeof out);
  }
  return ::inet_ntop(AF_INET6, &v6, out, sizeof out);
}

// The host part of a remote address: blanks trimmed, then "[v6]" or "[v6]:port" without the
// brackets and port, "v4:port" without the port.
std::string_view remote_host_part(std::string_view s) {
  s = trim(s);
  if (s.starts_with('[')) {
    const std::size_t close = s.find(']');
    return close == std::string_view::npos ? std::string_view() : s.substr(1, close - 1);
  }
  const std::size_t colon = s.find(':');
  if (colon != std::string_view::npos && s.find(':', colon + 1) == std::string_view::npos) {
    return s.substr(0, colon);
  }
  return s;
}

// The first item of `value`, trimmed, when every item is an address.
std::optional<std::string> first_of_addresses(std::string_view value) {
  if (value.empty()) {
    return std::nullopt;
  }
  std::optional<std::string> first;
  for (;;) {
    const std::size_t comma = value.find(',');
    const std::string_view item = trim(value.substr(0, comma));
    if (!is_address(item)) {
      return std::nullopt;
    }
    if (!first) {
      first = std::string(item);
    }
    if (comma == std::string_view::npos) {
      return first;
    }
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.find('\0') != std::string_view::npos || in.find('\r') != std::string_view::npos) {
    return 0;  // neither reaches a field value or a peer address
  }
  const std::size_t first_end = in.find('\n');
  const std::string_view remote = in.substr(0, first_end);
  server::http_request req;
  std::optional<std::string_view> forwarded_for;  // the first value of each name
  std::optional<std::string_view> real_ip;
  while (first_end != std::string_view::npos && !in.empty()) {
    const std::size_t nl = in.find('\n');
    if (nl == std::string_view::npos) {
      break;
    }
    in.remove_prefix(nl + 1);
    const std::string_view line = in.substr(0, in.find('\n'));
    if (line.empty()) {
      continue;
    }
    const std::string_view value = line.substr(1);
    switch (line.front()) {
      case 'f':
      case 'F':
        req.insert(line.front() == 'f' ? "X-Forwarded-For" : "x-forwarded-for", value);
        forwarded_for = forwarded_for.value_or(value);
        break;
      case 'r':
      case 'R':
        req.insert(line.front() == 'r' ? "X-Real-IP" : "x-real-ip", value);
        real_ip = real_ip.value_or(value);
        break;
      default:
        req.insert("X-Other", value);
    }
  }

  std::string want;
  if (const std::optional<std::string> host = canonical(remote_host_part(remote))) {
    want = *host;
    if (auto f = forwarded_for ? first_of_addresses(*forwarded_for) : std::nullopt) {
      want = *f;
    } else if (auto r = real_ip ? first_of_addresses(*real_ip) : std::nullopt) {
      want = *r;
    }
  }
  const std::string got = server::layers::client_address(remote, req);
  fuzz::check(got == want, "the client address differs from the rule");
  fuzz::check(got.empty() || is_address(got), "the client address is not an address");

  const std::string_view whole = remote;
  fuzz::check(server::layers::canonical_ip(whole) == canonical(whole),
              "canonical_ip differs from inet_pton and inet_ntop");
  return 0;
}
