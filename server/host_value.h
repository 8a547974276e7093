#pragma once

// The form of a Host value.

#include <string_view>

namespace server {

// Whether `value` is RFC 3986's host [":" port], the form of a Host value (RFC 9112, 3.2): a
// reg-name (which covers IPv4 addresses and may be empty), or an IPv6 or future address in
// brackets; the port is digits, maybe none.
[[nodiscard]] bool valid_host_value(std::string_view value);

}  // namespace server
