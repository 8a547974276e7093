// Requests as raw bytes against the built service, where the framing decides what a reply is:
// trailer fields of a chunked body, the Location of the trailing-slash redirect, and whether a
// connection stays open for the request behind the first. Each case checks the replies on the
// wire, the request log on standard output and, where a failure is reported, standard error.

#include <chrono>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/http_client.h"
#include "test_support/log_entries.h"
#include "test_support/service.h"
#include "test_support/workdir.h"

namespace {

namespace ts = test_support;
using namespace std::string_literals;
using ts::wait_for_entries;

// A request behind the first on the same connection; answered 404 when the connection stayed open.
const std::string next_request =
    "POST /next HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n";

// Sends `bytes` on one connection, ends the stream, and gives every reply that came back before
// the service closed it.
std::vector<ts::reply> replies_to(std::string_view bytes) {
  ts::connection c(std::chrono::seconds(5));
  EXPECT_TRUE(c.send(bytes));
  c.shutdown_write();
  std::vector<ts::reply> out;
  for (ts::reply r = c.read_reply(); r.status != 0; r = c.read_reply()) {
    out.push_back(std::move(r));
  }
  return out;
}

// The part of an entry after the latency: " | <client right-aligned in 15> |<method...> <path>".
std::string entry_tail(std::string_view client, std::string_view method, std::string_view path) {
  std::string out = " | ";
  out.append(client.size() < 15 ? 15 - client.size() : 0, ' ').append(client).append(" | ");
  out.append(method).append(method.size() < 7 ? 7 - method.size() : 0, ' ');
  out.append("  \"").append(path).append("\"");
  return out;
}

// The status of an entry: "[access] 2026/01/02 - 03:04:05 | 200 |".
int entry_status(std::string_view entry) {
  const std::size_t bar = entry.find(" | ");
  return bar == std::string_view::npos ? 0 : std::stoi(std::string(entry.substr(bar + 3, 3)));
}

// A chunked request whose body "z" ends with the trailer section `trailer`.
std::string chunked_request(std::string_view method, std::string_view target,
                            std::string_view head_fields, std::string_view trailer) {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" +
         std::string(head_fields) + "Transfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n" +
         std::string(trailer) + "\r\n";
}

// Trailer fields are read and bounded, but never taken for header fields: the same field that
// changes the reply, the logged client or the connection in the head changes nothing in the
// trailer. Each trailer row has its head row beside it, which shows that the field does act there.
TEST(RawRequest, TrailerFieldsChangeNeitherTheReplyNorTheLogNorTheConnection) {
  struct test_case {
    const char* name;
    std::string method;
    std::string target;
    std::string head_fields;
    std::string trailer;
    int want_status;
    std::string_view want_body;  // checked when not empty
    std::string_view want_client;
    bool next_answered;
  };
  const std::string future = "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n";
  const test_case cases[] = {
      {"range in the trailer", "GET", "/scripts/a.txt", "", "Range: bytes=0-0\r\n", 200, "hello",
       "127.0.0.1", true},
      {"range in the head", "GET", "/scripts/a.txt", "Range: bytes=0-0\r\n", "", 206, "h",
       "127.0.0.1", true},
      {"condition in the trailer", "GET", "/scripts/a.txt", "", future, 200, "hello", "127.0.0.1",
       true},
      {"condition in the head", "GET", "/scripts/a.txt", future, "", 304, "", "127.0.0.1", true},
      {"forwarding in the trailer", "POST", "/x", "", "X-Forwarded-For: 6.6.6.6\r\n", 404, "",
       "127.0.0.1", true},
      {"forwarding in the head", "POST", "/x", "X-Forwarded-For: 6.6.6.6\r\n", "", 404, "",
       "6.6.6.6", true},
      {"real address in the trailer", "POST", "/x", "", "X-Real-IP: 6.6.6.7\r\n", 404, "",
       "127.0.0.1", true},
      {"close in the trailer", "GET", "/scripts/a.txt", "", "Connection: close\r\n", 200, "hello",
       "127.0.0.1", true},
      {"close in the head", "GET", "/scripts/a.txt", "Connection: close\r\n", "", 200, "hello",
       "127.0.0.1", false},
  };
  ts::workdir dir;
  dir.write("scripts/a.txt", "hello");
  ts::service s(dir);
  std::size_t entries_so_far = 0;
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ts::reply> replies =
        replies_to(chunked_request(c.method, c.target, c.head_fields, c.trailer) + next_request);
    ASSERT_EQ(replies.size(), c.next_answered ? 2u : 1u);
    EXPECT_EQ(replies[0].status, c.want_status) << replies[0].raw;
    if (!c.want_body.empty()) {
      EXPECT_EQ(replies[0].body, c.want_body);
    }
    EXPECT_EQ(replies[0].header("Connection").has_value(), !c.next_answered) << replies[0].raw;
    entries_so_far += replies.size();
    const std::vector<std::string> entries = wait_for_entries(s, entries_so_far);
    ASSERT_EQ(entries.size(), entries_so_far);
    const std::string& entry = entries[entries_so_far - replies.size()];
    EXPECT_EQ(entry_status(entry), c.want_status) << entry;
    EXPECT_TRUE(entry.ends_with(entry_tail(c.want_client, c.method, c.target))) << entry;
  }
}

// The recovery report shows the head as it came, the "Trailer" header included, and none of the
// trailer fields, so that a trailer can neither add lines to the report nor dodge its masking.
TEST(RawRequest, RecoveryReportShowsTheTrailerHeaderAndNoTrailerField) {
  ts::workdir dir;  // no table: getTasks fails and its failure is reported
  ts::service_options debug;
  debug.mode = "debug";
  ts::service s(dir, debug);
  const std::vector<ts::reply> replies = replies_to(
      chunked_request("GET", "/getTasks", "Trailer: X-Check, Authorization\r\n",
                      "X-Check: from-the-trailer\r\nAuthorization: Basic dHJhaWxlcg==\r\n"));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, 500);
  ASSERT_TRUE(s.wait_for_err("\033[0m\n"));
  const std::string err = s.err();
  EXPECT_TRUE(std::regex_search(
      err, std::regex(" panic recovered:\nGET /getTasks HTTP/1\\.1\r\nHost: localhost\r\n"
                      "Transfer-Encoding: chunked\r\nTrailer: X-Check, Authorization\r\n\r\n\n")))
      << err;
  EXPECT_EQ(err.find("from-the-trailer"), std::string::npos) << err;
  EXPECT_EQ(err.find("dHJhaWxlcg=="), std::string::npos) << err;
  EXPECT_EQ(err.find("Authorization: *"), std::string::npos) << err;
}

// The trailing-slash redirect writes the raw query into Location with its bytes outside ASCII as
// percent escapes, and every ASCII byte as it came; no request-log entry is written.
TEST(RawRequest, RedirectEscapesQueryBytesOutsideAscii) {
  struct test_case {
    const char* name;
    std::string target;
    std::string_view want_location;
  };
  const test_case cases[] = {
      {"utf-8 query", "/login/?q=\xc3\xa9", "/login?q=%C3%A9"},
      {"stray bytes", "/completeTask/?a=\x80&b=\xff", "/completeTask?a=%80&b=%FF"},
      {"escapes and ascii kept", "/addTask/?a=%C3%A9&b=/x?y'z", "/addTask?a=%C3%A9&b=/x?y'z"},
      {"path and query", "/login/?p=caf\xc3\xa9", "/login?p=caf%C3%A9"},
  };
  ts::workdir dir;
  ts::service s(dir);
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ts::reply> replies = replies_to(
        "POST " + c.target + " HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 307) << replies[0].raw;
    EXPECT_FALSE(replies[0].has_header("Content-Type")) << replies[0].raw;
    EXPECT_EQ(replies[0].header("Content-Length"), "0");
    EXPECT_EQ(replies[0].header("Location"), c.want_location);
  }
  // The first entry is that of a request after the redirects: they wrote none.
  EXPECT_EQ(replies_to(next_request).size(), 1u);
  const std::vector<std::string> entries = wait_for_entries(s, 1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].ends_with(entry_tail("127.0.0.1", "POST", "/next"))) << entries[0];
}

// Whether a connection stays open for the request behind the first: every Connection field
// counts, as one list, and an HTTP/1.0 request with Transfer-Encoding has faulty framing (RFC
// 9112, 6.1), so what follows it is never answered as a request.
TEST(RawRequest, KeepsAConnectionOnlyWhereEveryConnectionFieldAndTheFramingAllowIt) {
  struct test_case {
    const char* name;
    std::string first;
    int want_status;
    std::string_view want_connection;  // empty: no Connection header
    bool next_answered;
  };
  const std::string hidden = "GET /hidden HTTP/1.0\r\nConnection: keep-alive\r\n\r\n";
  const test_case cases[] = {
      {"1.0 chunked asking to keep",
       "POST /x HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n" +
           hidden,
       404, "", false},
      {"1.0 with a length asking to keep",
       "POST /x HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", 404, "keep-alive",
       true},
      {"1.1 close in a second field",
       "POST /x HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\nConnection: close\r\n"
       "Content-Length: 0\r\n\r\n",
       404, "close", false},
      {"1.1 keep-alive alone",
       "POST /x HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n"
       "Content-Length: 0\r\n\r\n",
       404, "", true},
      {"1.0 keep-alive in a second field",
       "POST /x HTTP/1.0\r\nConnection: x-a\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n",
       404, "keep-alive", true},
      {"1.0 close in a second field",
       "POST /x HTTP/1.0\r\nConnection: keep-alive\r\nConnection: close\r\nContent-Length: 0\r\n"
       "\r\n",
       404, "", false},
  };
  ts::workdir dir;
  ts::service s(dir);
  std::size_t entries_so_far = 0;
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ts::reply> replies = replies_to(c.first + next_request);
    ASSERT_EQ(replies.size(), c.next_answered ? 2u : 1u)
        << (replies.empty() ? "" : replies.back().raw);
    EXPECT_EQ(replies[0].status, c.want_status) << replies[0].raw;
    EXPECT_EQ(replies[0].header("Connection").value_or(""), c.want_connection) << replies[0].raw;
    // One entry per answered request, and none for what followed a request that closed.
    entries_so_far += replies.size();
    const std::vector<std::string> entries = wait_for_entries(s, entries_so_far);
    EXPECT_EQ(entries.size(), entries_so_far);
    EXPECT_TRUE(
        entries[entries_so_far - replies.size()].ends_with(entry_tail("127.0.0.1", "POST", "/x")));
  }
  EXPECT_EQ(s.out().find("/hidden"), std::string::npos) << s.out();
}

}  // namespace
