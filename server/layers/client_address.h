#pragma once

// The client address that the request log shows. Every address counts as a trusted proxy, so the
// forwarding headers decide whenever they hold valid addresses.

#include <optional>
#include <string>
#include <string_view>

#include "server/request_state.h"

namespace server::layers {

// The canonical text of an IP address (dotted decimal for IPv4 and for IPv4-mapped IPv6, the
// shortest form for other IPv6), or nothing when `text` is not an IP address. No zone, no port,
// no brackets.
[[nodiscard]] std::optional<std::string> canonical_ip(std::string_view text);

// The client address of a request whose connection comes from `remote_host` (the host part of
// the peer address; blanks around it, a port and brackets are tolerated): the first item of the
// first value of "X-Forwarded-For", else of "X-Real-IP", when every item of that value is a valid
// address; else the remote address in canonical form; empty when the remote address is not valid.
[[nodiscard]] std::string client_address(std::string_view remote_host, const http_request& req);

}  // namespace server::layers
