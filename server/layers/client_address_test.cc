/*
 * Checks how the text of an IP address is read and rewritten, and which source of the client
 * address wins when the peer address and the forwarding headers disagree. Both tests walk a table,
 * and the second builds a fresh request from the headers of each row, so no row can affect
 * another.
 */
#include "server/layers/client_address.h"

#include <gtest/gtest.h>

#include "server/http_request.h"

namespace {

// Fields go in with insert, in the order given, so that a name listed twice gives two fields; the
// row about the first header value depends on that.
server::http_request request_with(const std::vector<std::pair<std::string, std::string>>& headers) {
  server::http_request req;
  for (const auto& [name, value] : headers) {
    req.insert(name, value);
  }
  return req;
}

TEST(CanonicalIp, GivesTheCanonicalFormOrNothing) {
  struct test_case {
    std::string_view in;
    std::optional<std::string> want;
  };
  const test_case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"::ffff:10.0.0.1", "10.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"10.200.3.40", "10.200.3.40"},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1..2.3", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"1234.1.1.1", std::nullopt},
      {"1.2.3.-4", std::nullopt},
      {"::ffff:255.0.9.10", "255.0.9.10"},
      {"256.1.1.1", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"example.com", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"", std::nullopt},
      {" 1.2.3.4", std::nullopt},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(server::layers::canonical_ip(c.in), c.want);
  }
}

TEST(ClientAddress, PrefersForwardingHeadersWhenEveryItemIsAnAddress) {
  struct test_case {
    const char* name;
    std::string_view remote;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string_view want;
  };
  const test_case cases[] = {
      {"no headers", "127.0.0.1", {}, "127.0.0.1"},
      {"remote in canonical form", "::ffff:127.0.0.1", {}, "127.0.0.1"},
      {"remote with port and blanks", " 10.1.2.3:5555 ", {}, "10.1.2.3"},
      {"remote in brackets", "[::1]:80", {}, "::1"},
      {"remote not an address", "localhost", {{"X-Forwarded-For", "1.1.1.1"}}, ""},
      {"one forwarded", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7"},
      {"two forwarded give the first",
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.7, 198.51.100.2"}},
       "203.0.113.7"},
      {"items trimmed",
       "127.0.0.1",
       {{"X-Forwarded-For", "  2001:db8::1 ,10.0.0.1"}},
       "2001:db8::1"},
      {"forwarded kept as written",
       "127.0.0.1",
       {{"X-Forwarded-For", "2001:DB8::1"}},
       "2001:DB8::1"},
      {"bad item rejects the header, real ip used",
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.7, nonsense"}, {"X-Real-IP", "198.51.100.9"}},
       "198.51.100.9"},
      {"bad first item rejects too",
       "127.0.0.1",
       {{"X-Forwarded-For", "unknown, 203.0.113.7"}},
       "127.0.0.1"},
      {"empty item rejects", "127.0.0.1", {{"X-Forwarded-For", "1.1.1.1,,2.2.2.2"}}, "127.0.0.1"},
      {"empty forwarded passed over",
       "127.0.0.1",
       {{"X-Forwarded-For", ""}, {"X-Real-IP", "198.51.100.9"}},
       "198.51.100.9"},
      {"only the first header value counts",
       "127.0.0.1",
       {{"X-Forwarded-For", "bad"}, {"X-Forwarded-For", "1.1.1.1"}},
       "127.0.0.1"},
      {"both bad falls back to remote",
       "10.9.8.7",
       {{"X-Forwarded-For", "x"}, {"X-Real-IP", "y"}},
       "10.9.8.7"},
      {"header names are case-insensitive", "127.0.0.1", {{"x-real-ip", "192.0.2.1"}}, "192.0.2.1"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(server::layers::client_address(c.remote, request_with(c.headers)), c.want);
  }
}

}  // namespace
