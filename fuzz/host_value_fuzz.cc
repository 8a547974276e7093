// The Host value check, against a second reading of the same grammar written as regular
// expressions (RFC 3986: host [":" port], where host is a reg-name, an IPv6 address in brackets
// or a future address in brackets). The input is the value.
//
// Properties, beyond "no crash and no sanitizer report":
//   - the check and the grammar agree on every value;
//   - a valid value stays valid with a port of digits added, unless it has a port already.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "server/host_value.h"

namespace {

bool grammar_allows(const std::string& value) {
  static const std::regex reg_name_and_port(
      "(?:[A-Za-z0-9._~!$&'()*+,;=-]|%[0-9A-Fa-f]{2})*(?::[0-9]*)?");
  static const std::regex literal_and_port("\\[([^\\]]*)\\](?::[0-9]*)?");
  static const std::regex future("[vV][0-9A-Fa-f]+\\.[A-Za-z0-9._~!$&'()*+,;=:-]+");
  if (std::regex_match(value, reg_name_and_port)) {
    return true;
  }
  std::smatch m;
  if (!std::regex_match(value, m, literal_and_port)) {
    return false;
  }
  const std::string literal = m[1].str();
  if (std::regex_match(literal, future)) {
    return true;
  }
  in6_addr ignored;
  return ::inet_pton(AF_INET6, literal.c_str(), &ignored) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 512) {
    return 0;  // the grammar is the same at any length; long inputs only slow the regexes
  }
  const std::string value(reinterpret_cast<const char*>(data), size);
  if (value.find('\0') != std::string::npos) {
    return 0;  // no NUL reaches the check: the parser rejects it in a field value
  }
  const bool valid = server::valid_host_value(value);
  fuzz::check(valid == grammar_allows(value), "the Host check and the grammar disagree");
  const std::size_t bracket = value.rfind(']');
  const bool has_port =
      value.find(':', bracket == std::string::npos ? 0 : bracket) != std::string::npos;
  if (valid && !has_port) {
    fuzz::check(server::valid_host_value(value + ":8080"), "a valid host with a port is refused");
  }
  return 0;
}
