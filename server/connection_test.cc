/*
 * Drives serve_connection with raw request bytes over a local socket pair and compares what comes
 * back on the wire, so framing, limits and closing are checked without an HTTP client in between.
 * Each test builds its engine with echo_engine(), whose handlers send back what they were given,
 * and passes request text to serve(), which returns everything the server wrote until it closed.
 * status_lines() then reduces that text to its status lines, whose number tells how many requests
 * were answered. Many inputs have the valid request `good` appended: a second 200 shows that the
 * connection stayed open and in step, its absence that the connection closed.
 */
#include "server/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "server/http_request.h"
#include "server/layers/run_mode.h"
#include "test_support/capture.h"

namespace {

using namespace std::string_literals;

// The handlers answer with parts of the request itself, so a test can tell from the wire alone
// what the parser handed to the engine. The engine is returned by value, and one engine then
// serves all the connections of a test in turn.
server::engine echo_engine() {
  server::layers::set_mode(server::layers::run_mode::release);
  server::engine eng;
  // The "body=" prefix makes the start of the echoed body recognisable: after "\r\n\r\n" a test
  // can look for "body=abc" and not confuse it with a reply that has some other text.
  eng.add_route("POST", "/echo", "echo", [](server::request_state& ctx) {
    (void)ctx.reply.send("body=" + std::string(ctx.request.body()));
  });
  eng.add_route("GET", "/hello", "hello",
                [](server::request_state& ctx) { (void)ctx.reply.send("hello"); });
  // What the handler was given of the head: the Host value and the size of X-Big.
  eng.add_route("GET", "/head", "head", [](server::request_state& ctx) {
    (void)ctx.reply.send("host=" + std::string(ctx.request.field("Host")) +
                         " big=" + std::to_string(ctx.request.field("X-Big").size()));
  });
  // Every header field the handler was given, one "name: value" line each, in the order received.
  const auto fields = [](server::request_state& ctx) {
    // Repeated names are kept as separate lines, so a field added to the message from anywhere
    // shows up as extra text in the reply.
    std::string out;
    for (const auto& f : ctx.request.message()) {
      out.append(f.name_string()).append(": ").append(f.value()).append("\n");
    }
    (void)ctx.reply.send(out);
  };
  eng.add_route("GET", "/fields", "fields", fields);
  eng.add_route("POST", "/fields", "fields", fields);
  return eng;
}

// Writes `request` from a second thread (so that a reply larger than the socket buffer cannot
// stall it), ends the stream, serves the connection here, and gives everything that came back.
std::string serve(const server::engine& eng, const std::string& request) {
  // Not a concurrency test: the client thread only feeds and drains the socket.
  int fds[2];
  // fds[0] is the server's end and fds[1] the client's. serve_connection takes over fds[0] and
  // closes it, so only fds[1] is closed in this function; closing fds[0] here as well would be a
  // double close.
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::string out;
  // The thread writes `out` by reference while this function is busy serving. `out` may be read
  // only after the join below, which is also what keeps the captured references alive long enough.
  std::thread client([&] {
    std::string_view rest = request;
    while (!rest.empty()) {
      // The server may close before it has taken the whole request, as it does for a head over the
      // limit. MSG_NOSIGNAL turns the resulting SIGPIPE, which would end the test process, into an
      // error return; the loop then stops and the reply already sent is still read.
      const ssize_t n = ::send(fds[1], rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        break;
      }
      // send may take only part of what it is offered, so the loop goes on from the first byte not
      // yet taken.
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::shutdown(fds[1], SHUT_WR);
    // Only the writing side has been shut down, so the server sees the end of the stream while its
    // replies can still arrive. Without that shutdown a connection kept open would wait for
    // another request without limit and the test would hang. Reading to the end in turn finishes
    // only because the server closes its own end.
    out = test_support::read_to_end(fds[1]);
  });
  {
    // The request log writes to standard output; these tests only look at the wire.
    test_support::captured_fd quiet(STDOUT_FILENO);
    // Runs on the test's own thread and returns once the connection is over. The inner scope ends
    // right after it, which restores standard output before any expectation can print.
    server::serve_connection(eng, fds[0], "127.0.0.1", 40000);
  }
  // Must come before fds[1] is closed and before `out` is returned, since the client thread uses
  // both until it has read the end of the stream.
  client.join();
  ::close(fds[1]);
  return out;
}

// Gives the status lines in the order they were sent, without the CRLF. An interim "100 Continue"
// counts as one too, and so would the same text inside an echoed body.
std::vector<std::string> status_lines(const std::string& wire) {
  std::vector<std::string> out;
  // Not anchored to the start of a line: a reply body has no line break after it, so the next
  // reply begins right behind it, as in "helloHTTP/1.1 200 OK". Matching stops at the carriage
  // return that ends the status line.
  static const std::regex line("HTTP/1\\.[01] \\d\\d\\d [^\r]*");
  for (auto it = std::sregex_iterator(wire.begin(), wire.end(), line); it != std::sregex_iterator();
       ++it) {
    out.push_back(it->str());
  }
  return out;
}

// Complete in itself and valid for HTTP/1.1, including the Host field that version requires, so it
// is answered with 200 wherever the server still reads requests.
const std::string good = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";

TEST(ServeConnection, AnswersBadInputWithAClientErrorAndCloses) {
  struct test_case {
    const char* name;
    // A std::string and not a pointer, because some requests contain a NUL byte. Those are written
    // with the `s` suffix, which keeps the literal's full length; built from a plain literal the
    // string would end at the NUL and the case would test a cut request instead.
    std::string request;
    std::string_view want;
  };
  const test_case cases[] = {
      {"garbage request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"blank in method", "G ET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"no version", "GET /hello\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"nul in target", "GET /a\0b HTTP/1.1\r\nHost: x\r\n\r\n"s, "HTTP/1.1 400 Bad Request"},
      {"nul in header value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n"s,
       "HTTP/1.1 400 Bad Request"},
      {"bare cr in header value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\rb\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"header without colon", "GET / HTTP/1.1\r\nHost: x\r\nNoColon\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"blank before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"invalid percent escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"cut percent escape", "GET /a%4 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"length and chunked",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"chunked and length",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"two lengths",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       "HTTP/1.1 400 Bad Request"},
      {"negative length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"unknown coding", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nab",
       "HTTP/1.1 501 Not Implemented"},
      {"unknown coding before chunked",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
       "2\r\nab\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"unknown coding in a second field",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n"
       "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"chunked twice",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n"
       "2\r\nab\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"bad chunk size",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"no host", "GET /hello HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"two hosts", "GET /hello HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"version 2", "GET /hello HTTP/2.0\r\nHost: x\r\n\r\n",
       "HTTP/1.1 505 HTTP Version Not Supported"},
      {"version 1.2", "GET /hello HTTP/1.2\r\nHost: x\r\n\r\n",
       "HTTP/1.1 505 HTTP Version Not Supported"},
      {"version 0.9", "GET /hello HTTP/0.9\r\nHost: x\r\n\r\n",
       "HTTP/1.1 505 HTTP Version Not Supported"},
      {"version of two digits", "GET /hello HTTP/10.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"version in lower case", "GET /hello http/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"text after the version", "GET /hello HTTP/1.1x\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"host with a blank", "GET /hello HTTP/1.1\r\nHost: a b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"host list", "GET /hello HTTP/1.1\r\nHost: x, y\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"host with a path", "GET /hello HTTP/1.1\r\nHost: x/y\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"host with user", "GET /hello HTTP/1.1\r\nHost: u@x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"host bracket open", "GET /hello HTTP/1.1\r\nHost: [::1\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"host bracket not ipv6", "GET /hello HTTP/1.1\r\nHost: [localhost]\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"host bare ipv6", "GET /hello HTTP/1.1\r\nHost: ::1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"host not ascii", "GET /hello HTTP/1.1\r\nHost: caf\xc3\xa9\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"host port not digits", "GET /hello HTTP/1.1\r\nHost: x:80a\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"host two ports", "GET /hello HTTP/1.1\r\nHost: x:80:81\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"host cut escape", "GET /hello HTTP/1.1\r\nHost: a%4\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"host after bracket", "GET /hello HTTP/1.1\r\nHost: [::1]x\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"invalid host in 1.0", "GET /hello HTTP/1.0\r\nHost: a b\r\n\r\n",
       "HTTP/1.0 400 Bad Request"},
      {"bare lf", "GET /hello HTTP/1.1\nHost: x\n\n", "HTTP/1.1 400 Bad Request"},
      {"target in no form", "GET hello HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"authority form", "CONNECT localhost:8080 HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"head over the limit",
       "GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(server::max_head_size, 'a') +
           "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"many headers over the limit",
       [] {
         std::string r = "GET /hello HTTP/1.1\r\nHost: x\r\n";
         while (r.size() <= server::max_head_size) {
           r += "X-Many: " + std::string(1000, 'b') + "\r\n";
         }
         return r + "\r\n";
       }(),
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  const server::engine eng = echo_engine();
  for (const test_case& c : cases) {
    // Puts the name of the case into any failure message below, since all cases share the same
    // expectations.
    SCOPED_TRACE(c.name);
    // The good request behind the bad one must not be answered: the connection has closed.
    const std::string wire = serve(eng, c.request + good);
    const std::vector<std::string> lines = status_lines(wire);
    // An assertion rather than an expectation, because lines[0] is read next. Exactly one line
    // also proves that the request appended behind the bad one got no answer.
    ASSERT_EQ(lines.size(), 1u) << wire.substr(0, 300);
    EXPECT_EQ(lines[0], c.want);
    EXPECT_NE(wire.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(wire.find("\r\nConnection: close\r\n"), std::string::npos);
    // The first nine characters of the wanted line are the version and a blank, so "HTTP/1.1 400
    // Bad Request" leaves "400 Bad Request", which is the expected body. Matching at the end of
    // the wire shows that nothing follows the error reply.
    EXPECT_TRUE(wire.ends_with("\r\n\r\n" + std::string(c.want.substr(9)))) << wire;
  }
}

// A head of `size` bytes in fields that Beast can each store.
std::string head_of_size(std::size_t size) {
  // The result has exactly `size` bytes, counting the empty line that ends the head. `size` must
  // be at least 42: the 30 bytes of this start and the 12 fixed bytes of the last field.
  std::string request = "GET /hello HTTP/1.1\r\nHost: x\r\n";
  const std::string field = "X-Many: " + std::string(60000, 'a') + "\r\n";
  // Each field is 60010 bytes. Keeping 100 bytes free after every one leaves room for the last
  // field, so the subtraction below cannot wrap once a field has been added. For the limit of
  // 1052672 this adds 17 fields and reaches 1020200 bytes.
  while (request.size() + field.size() + 100 <= size) {
    request += field;
  }
  // Fills what is missing. The 12 stands for "X-Rest: " (8) and the two line ends (4). At the
  // limit 32472 bytes are missing, so the value gets 32460; the loop above leaves fewer than 60110
  // bytes, so this value stays near the size of the others at most.
  request += "X-Rest: " + std::string(size - request.size() - 12, 'b') + "\r\n\r\n";
  return request;
}

// Pins the limit to the byte: a head of exactly max_head_size is served and the request behind it
// too, while one byte more gives 431 and ends the connection. The size assertions guard the
// helper's arithmetic, without which a wrong head could pass for a wrong limit.
TEST(ServeConnection, DrawsTheHeadLimitAtOneMebibytePlusSlack) {
  const server::engine eng = echo_engine();
  const std::string at_limit = head_of_size(server::max_head_size);
  ASSERT_EQ(at_limit.size(), server::max_head_size);
  EXPECT_EQ(status_lines(serve(eng, at_limit + good)),
            (std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}));
  const std::string over = head_of_size(server::max_head_size + 1);
  ASSERT_EQ(over.size(), server::max_head_size + 1);
  EXPECT_EQ(status_lines(serve(eng, over + good)),
            std::vector<std::string>{"HTTP/1.1 431 Request Header Fields Too Large"});
}

// Here a single value takes up almost the whole head, unlike the previous test, which spreads the
// bytes over fields of about 60000. The handler reports the length it saw, so a value that was cut
// or lost would show even though the status is 200.
TEST(ServeConnection, ServesAHeadWhoseOneFieldHoldsNearlyAllOfIt) {
  const server::engine eng = echo_engine();
  const std::string start = "GET /head HTTP/1.1\r\nHost: x\r\nX-Big: ";
  // The 4 is the two line ends behind the value. The start is 36 bytes, which leaves 1052632 for
  // the value.
  const std::size_t value_size = server::max_head_size - start.size() - 4;
  const std::string at_limit = start + std::string(value_size, 'v') + "\r\n\r\n";
  ASSERT_EQ(at_limit.size(), server::max_head_size);
  const std::string wire = serve(eng, at_limit + good);
  EXPECT_EQ(status_lines(wire), (std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}));
  // The status line of the second reply directly behind the number closes the match on both sides,
  // so a longer number or any further text in the body fails it.
  EXPECT_NE(wire.find("\r\n\r\nhost=x big=" + std::to_string(value_size) + "HTTP/1.1 200 OK"),
            std::string::npos)
      << wire.substr(0, 300);

  const std::string over = start + std::string(value_size + 1, 'v') + "\r\n\r\n";
  EXPECT_EQ(status_lines(serve(eng, over + good)),
            std::vector<std::string>{"HTTP/1.1 431 Request Header Fields Too Large"});
}

// The counterpart of the refused Host values further up. An empty Host is valid as long as the
// field is there; a missing field is not. A colon without a port is accepted as well.
TEST(ServeConnection, ServesEveryFormOfAValidHost) {
  struct test_case {
    const char* name;
    std::string host;
  };
  const test_case cases[] = {
      {"name", "localhost"},
      {"name and port", "localhost:8080"},
      {"ipv4 and port", "127.0.0.1:80"},
      {"ipv6", "[::1]"},
      {"ipv6 and port", "[2001:db8::7]:8080"},
      {"ipv4 in ipv6", "[::ffff:127.0.0.1]"},
      {"future address", "[v1.fe:x]"},
      {"empty", ""},
      {"empty port", "x:"},
      {"escape and sub-delimiters", "a%2Db!$&'()*+,;=~_-."},
  };
  const server::engine eng = echo_engine();
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wire = serve(eng, "GET /head HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n");
    EXPECT_EQ(status_lines(wire), std::vector<std::string>{"HTTP/1.1 200 OK"}) << wire;
    // The handler must see the value exactly as sent: brackets stay, and "%2D" is not decoded to a
    // hyphen. The size is 0 because the request has no X-Big field.
    EXPECT_TRUE(wire.ends_with("\r\n\r\nhost=" + c.host + " big=0")) << wire;
  }
}

TEST(ServeConnection, IgnoresEmptyLinesBeforeARequestLine) {
  const server::engine eng = echo_engine();
  // Two empty lines stand before the first request and one between the two requests, so skipping
  // has to work both at the start of a connection and after a reply.
  EXPECT_EQ(status_lines(serve(eng, "\r\n\r\n" + good + "\r\n" + good)),
            (std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}));
  // Only CRLF is an empty line; a bare line feed is not, and is answered as before.
  EXPECT_EQ(status_lines(serve(eng, "\n" + good)),
            std::vector<std::string>{"HTTP/1.1 400 Bad Request"});
  EXPECT_EQ(serve(eng, "\r\n\r\n"), "");  // nothing but empty lines: closed, no reply
}

// All four requests reach the socket as one run of bytes, so the end of each body has to be found
// exactly: reading one byte too few or too many would spoil the request behind it. The chunks of 2
// and 1 bytes, "xy" and "z", must arrive at the handler joined as "xyz".
TEST(ServeConnection, ServesRequestsOneAfterAnotherOnOneConnection) {
  const server::engine eng = echo_engine();
  const std::string wire =
      serve(eng, good + "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc" +
                     "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "2\r\nxy\r\n1\r\nz\r\n0\r\n\r\n" +
                     good);
  EXPECT_EQ(status_lines(wire), (std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.1 200 OK",
                                                          "HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}));
  EXPECT_NE(wire.find("\r\n\r\nbody=abc"), std::string::npos);
  EXPECT_NE(wire.find("\r\n\r\nbody=xyz"), std::string::npos);
}

// HTTP/1.1 stays open unless a Connection field names close; HTTP/1.0 closes unless one names
// keep-alive, and close wins when both appear. Options count wherever they stand, in a later field
// or later in a list. The reply names only what departs from its version's default: "close" for
// 1.1, "keep-alive" for 1.0. HTTP/1.0 requests are also served without a Host field.
TEST(ServeConnection, FollowsTheConnectionRulesOfEachVersion) {
  struct test_case {
    const char* name;
    std::string first;
    std::string_view want_status;
    std::string_view want_connection;  // empty: no Connection header
    // Whether `good`, sent right behind the first request, is answered: two status lines if so,
    // one if not.
    bool second_served;
  };
  const test_case cases[] = {
      {"1.1 keeps the connection", good, "HTTP/1.1 200 OK", "", true},
      {"1.1 asking to close", "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK", "close", false},
      {"1.0 closes by default", "GET /hello HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "", false},
      {"1.0 asking to keep", "GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK", "keep-alive", true},
      {"1.1 asking to close a not-found",
       "GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found",
       "close", false},
      {"1.1 close in a second field",
       "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK", "close", false},
      {"1.1 close after another option",
       "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: x-a\r\nConnection: x-b, close\r\n\r\n",
       "HTTP/1.1 200 OK", "close", false},
      {"1.0 keep-alive in a second field",
       "GET /hello HTTP/1.0\r\nConnection: x-a\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK", "keep-alive", true},
      {"1.0 close in a second field",
       "GET /hello HTTP/1.0\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n",
       "HTTP/1.0 200 OK", "", false},
      {"1.0 close beside keep-alive",
       "GET /hello HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n", "HTTP/1.0 200 OK", "",
       false},
      // RFC 9112, 6.1: an HTTP/1.0 message with Transfer-Encoding has faulty framing; whatever
      // follows it on the connection is not a request.
      {"1.0 chunked asking to keep",
       "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "1\r\nz\r\n0\r\n\r\n",
       "HTTP/1.0 200 OK", "", false},
  };
  const server::engine eng = echo_engine();
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wire = serve(eng, c.first + good);
    const std::vector<std::string> lines = status_lines(wire);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.want_status);
    EXPECT_EQ(lines.size(), c.second_served ? 2u : 1u) << wire;
    // Only the first reply's head is searched, as a second reply may follow. The added 2 keeps the
    // line end of the last field, so a Connection field standing last still matches with its
    // trailing CRLF.
    const std::string first_head = wire.substr(0, wire.find("\r\n\r\n") + 2);
    if (c.want_connection.empty()) {
      EXPECT_EQ(first_head.find("Connection:"), std::string::npos) << first_head;
    } else {
      EXPECT_NE(first_head.find("\r\nConnection: " + std::string(c.want_connection) + "\r\n"),
                std::string::npos)
          << first_head;
    }
  }
}

// The client sends the body without waiting, so the test pins the order on the wire: the interim
// reply with no fields of its own, then directly the final one.
TEST(ServeConnection, SendsContinueBeforeReadingAnExpectedBody) {
  const server::engine eng = echo_engine();
  const std::string wire = serve(
      eng, "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_TRUE(wire.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n")) << wire;
  EXPECT_TRUE(wire.ends_with("\r\n\r\nbody=ok")) << wire;
}

// The Expect field alone does not bring the interim reply; with no body to wait for, the first
// bytes on the wire are the final status line.
TEST(ServeConnection, SendsNoContinueWithoutABody) {
  const server::engine eng = echo_engine();
  const std::string wire =
      serve(eng, "GET /hello HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_TRUE(wire.starts_with("HTTP/1.1 200 OK\r\n")) << wire;
}

TEST(ServeConnection, AnswersOptionsStarItself) {
  const server::engine eng = echo_engine();
  const std::string wire = serve(eng, "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n" + good);
  // The search for the second reply starts at index 1 to step over the status line at index 0,
  // which cuts out the first reply alone. regex_match has to cover all of it, so an additional
  // field, another order or a body would fail.
  EXPECT_TRUE(std::regex_match(wire.substr(0, wire.find("HTTP/1.1", 1)),
                               std::regex("HTTP/1\\.1 200 OK\r\nDate: [^\r]+ GMT\r\n"
                                          "Content-Length: 0\r\n\r\n")))
      << wire;
  EXPECT_EQ(status_lines(wire).size(), 2u);
}

// The stream ends in the middle of a field, before any byte, and after 3 of 10 body bytes. None of
// these is answered, not even with a 400, since the client ended the request itself.
TEST(ServeConnection, ClosesQuietlyOnAHeadCutShort) {
  const server::engine eng = echo_engine();
  EXPECT_EQ(serve(eng, "GET /hello HTTP/1.1\r\nHo"), "");
  EXPECT_EQ(serve(eng, ""), "");
  EXPECT_EQ(serve(eng, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"), "");
}

TEST(ServeConnection, ReadsABodyAsItArrivesNotByTheLengthItDeclares) {
  struct test_case {
    const char* name;
    std::string request;
    std::string want_wire;  // empty: the connection closes without a reply
  };
  // Ends just before the number, so each case adds its own length, the empty line and the body.
  const std::string post = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: ";
  // Every byte value, and more than is reserved before a body arrives.
  std::string binary;
  // The counter is an int because one of type char could never reach 256.
  for (int i = 0; i < 256; ++i) {
    binary.push_back(static_cast<char>(i));
  }
  // The letters repeat every 23 bytes. As no power of two is a multiple of 23, a block of such a
  // size put in the wrong place does not line up with the pattern and breaks the comparison.
  const std::string large = [] {
    std::string b;
    for (std::size_t i = 0; b.size() < (3u << 20); ++i) {
      b.push_back(static_cast<char>('a' + i % 23));
    }
    return b;
  }();
  const test_case cases[] = {
      {"length at the limit, a few bytes, then the client closes",
       post + std::to_string(server::max_body_size) + "\r\n\r\n{\"na" + good, ""},
      {"length at the limit, nothing after the head",
       post + std::to_string(server::max_body_size) + "\r\n\r\n", ""},
      {"every byte value", post + std::to_string(binary.size()) + "\r\n\r\n" + binary,
       "\r\n\r\nbody=" + binary},
      {"three mebibytes", post + std::to_string(large.size()) + "\r\n\r\n" + large,
       "\r\n\r\nbody=" + large},
  };
  const server::engine eng = echo_engine();
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wire = serve(eng, c.request);
    // In the first of these cases 67108864 bytes are declared but only 36 follow, `good` among
    // them. Those count as body, so the valid request must not be answered on its own.
    if (c.want_wire.empty()) {
      EXPECT_EQ(wire, "");
    } else if (c.want_wire.starts_with("HTTP/")) {
      EXPECT_EQ(status_lines(wire), std::vector<std::string>{c.want_wire}) << wire.substr(0, 300);
    } else {
      EXPECT_TRUE(wire.starts_with("HTTP/1.1 200 OK\r\n")) << wire.substr(0, 300);
      // Prints only the size on failure, since the wire may hold three mebibytes or arbitrary
      // bytes.
      EXPECT_TRUE(wire.ends_with(c.want_wire)) << wire.size();
    }
    // Nothing is left behind that stops the next connection from being served.
    EXPECT_EQ(status_lines(serve(eng, good)), std::vector<std::string>{"HTTP/1.1 200 OK"});
  }
}

// The body limit and, for a chunked body, the head limit over what it carries besides its data.
TEST(ServeConnection, AnswersABodyOverTheLimitWith413AndChunkExtrasOverTheHeadLimitWith431) {
  struct test_case {
    const char* name;
    std::string request;
    std::string_view want;  // the one status line, or the whole body echoed
  };
  const std::string chunked =
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are written in hexadecimal without a prefix: one byte over the body limit,
  // 67108865, becomes "4000001".
  const auto hex = [](std::uint64_t n) {
    std::ostringstream out;
    out << std::hex << n;
    return out.str();
  };
  const std::string many_extensions = [&] {
    std::string r = chunked;
    // Each round adds a chunk with one byte of data and an extension of almost 100000 bytes.
    // Eleven rounds bring the extensions to about 1.1 million bytes, over the head limit of
    // 1052672, though each is far below it and the body is only 11 bytes.
    for (std::size_t sum = 0; sum <= server::max_head_size; sum += 100'000) {
      r += "1;e=" + std::string(100'000 - 2, 'e') + "\r\nz\r\n";
    }
    return r + "0\r\n\r\n";
  }();
  // The oversized bodies are never sent, only announced, so the 413 must come from the declared
  // sizes. In "chunks passing the limit" neither chunk is too large alone: 3 and 67108862 add up
  // to 67108865, one over. The length 18446744073709551615 is the largest a 64-bit unsigned
  // integer holds, so adding anything to it would wrap to a small number.
  const test_case cases[] = {
      {"length over the limit",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " +
           std::to_string(server::max_body_size + 1) + "\r\n\r\nab",
       "HTTP/1.1 413 Request Entity Too Large"},
      {"length no string can hold",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 18446744073709551615\r\n\r\nab",
       "HTTP/1.1 413 Request Entity Too Large"},
      {"one chunk over the limit", chunked + hex(server::max_body_size + 1) + "\r\nabc",
       "HTTP/1.1 413 Request Entity Too Large"},
      {"chunks passing the limit",
       chunked + "3\r\nabc\r\n" + hex(server::max_body_size - 2) + "\r\nabc",
       "HTTP/1.1 413 Request Entity Too Large"},
      {"one chunk extension over the head limit",
       chunked + "1;e=" + std::string(server::max_head_size, 'e') + "\r\nz\r\n0\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"chunk extensions adding up over the head limit", many_extensions,
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"trailer over the head limit",
       chunked + "1\r\nz\r\n0\r\nX-T: " + std::string(server::max_head_size, 't') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"extension and trailer within the limit",
       chunked + "1;e=" + std::string(1000, 'e') + "\r\nz\r\n0\r\nX-T: " + std::string(1000, 't') +
           "\r\n\r\n",
       "body=z"},
  };
  const server::engine eng = echo_engine();
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wire = serve(eng, c.request + good);
    if (c.want.starts_with("HTTP/")) {
      EXPECT_EQ(status_lines(wire), std::vector<std::string>{std::string(c.want)})
          << wire.substr(0, 300);
      EXPECT_NE(wire.find("\r\nConnection: close\r\n"), std::string::npos);
    } else {
      // Within the limits the extension and the trailer are dropped from the body, and the reader
      // ends up exactly at the next request, which is answered too.
      EXPECT_EQ(status_lines(wire).size(), 2u) << wire.substr(0, 300);
      EXPECT_NE(wire.find("\r\n\r\n" + std::string(c.want) + "HTTP/1.1 200 OK"), std::string::npos)
          << wire.substr(0, 300);
    }
  }
}

// Trailer fields of a chunked body are read and bounded with the head, but never join the header
// fields (RFC 9110, 6.5.1): a handler, the log and the connection rules see the head alone.
TEST(ServeConnection, KeepsTrailerFieldsApartFromTheHeaderFields) {
  struct test_case {
    const char* name;
    std::string trailer;  // the trailer section's field lines
    std::string_view want_fields;
  };
  // Ends after the line of the last chunk, where the trailer section begins. Each case adds its
  // field lines and then the closing empty line, so an empty trailer gives the plain ending
  // "0\r\n\r\n".
  const std::string head =
      "POST /fields HTTP/1.1\r\nHost: x\r\nTrailer: Range\r\nTransfer-Encoding: chunked\r\n\r\n"
      "1\r\nz\r\n0\r\n";
  const std::string_view head_fields = "Host: x\nTrailer: Range\nTransfer-Encoding: chunked\n";
  const test_case cases[] = {
      {"no trailer", "", head_fields},
      {"range", "Range: bytes=0-0\r\n", head_fields},
      {"conditional", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n", head_fields},
      {"forwarding", "X-Forwarded-For: 6.6.6.6\r\nX-Real-IP: 6.6.6.7\r\n", head_fields},
      {"connection close", "Connection: close\r\n", head_fields},
      {"a second host", "Host: y\r\n", head_fields},
      {"credentials", "Authorization: Basic c2VjcmV0\r\n", head_fields},
  };
  const server::engine eng = echo_engine();
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wire = serve(eng, head + c.trailer + "\r\n" + good);
    // The request behind it is answered: a trailer "Connection: close" closes nothing.
    EXPECT_EQ(status_lines(wire), (std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}))
        << wire;
    // Searches the whole wire, so it covers both a Connection field in a reply head and a trailer
    // field echoed in the body.
    EXPECT_EQ(wire.find("Connection: close"), std::string::npos) << wire;
    // The match runs from the empty line to the next status line, so it holds the complete list of
    // fields; one trailer field joined to them at either end or in between would break it.
    EXPECT_NE(wire.find("\r\n\r\n" + std::string(c.want_fields) + "HTTP/1.1 200 OK"),
              std::string::npos)
        << wire;
  }
}

}  // namespace

TEST(ServeConnection, TakesTheAbsoluteFormOfATarget) {
  const server::engine eng = echo_engine();
  const std::string wire =
      serve(eng, "GET http://localhost:8080/hello HTTP/1.1\r\nHost: localhost:8080\r\n\r\n");
  const std::vector<std::string> lines = status_lines(wire);
  ASSERT_EQ(lines.size(), 1u) << wire;
  EXPECT_EQ(lines[0], "HTTP/1.1 200 OK");
  EXPECT_TRUE(wire.ends_with("\r\n\r\nhello")) << wire;
}
