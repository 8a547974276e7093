/*
 * Checks the failure report and the reply that a failing handler leaves behind. The head and the
 * trace are first tested as plain text. The remaining tests go through `run`, which executes a
 * handler under the recovery layer with a real socket pair and captured standard error, so that
 * they can compare what the client receives, what is reported and which status stands.
 */
#include "server/layers/recovery.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "server/http_request.h"
#include "server/layers/run_mode.h"
#include "test_support/capture.h"

namespace {

// `version` is in Beast's form, 11 for HTTP/1.1. Headers are inserted in the order given, repeats
// included, which the row with two "X-A" values needs.
server::http_request make_request(std::string_view method, std::string_view target,
                                  unsigned version,
                                  const std::vector<std::pair<std::string, std::string>>& headers) {
  server::http_request req;
  req.method_string(method);
  req.target(target);
  req.version(version);
  for (const auto& [name, value] : headers) {
    req.insert(name, value);
  }
  return req;
}

TEST(FormatRequestHead, SortsHeadersAndMasksCredentials) {
  struct test_case {
    const char* name;
    server::http_request req;
    std::string_view want;
  };
  // "Authorizations" differs from a masked name by one letter and must keep its value, so matching
  // by prefix would fail here. The two "X-A" values stand as 2 then 1, which a sort by value would
  // turn round.
  const test_case cases[] = {
      {"host first, others sorted, names canonical",
       make_request("GET", "/getTasks?x=1", 11,
                    {{"x-real-ip", "1.2.3.4"}, {"Accept", "*/*"}, {"host", "localhost:8080"}}),
       "GET /getTasks?x=1 HTTP/1.1\r\nHost: localhost:8080\r\nAccept: */*\r\n"
       "X-Real-Ip: 1.2.3.4\r\n\r\n"},
      {"credentials masked whatever the case of the name",
       make_request("POST", "/login", 11,
                    {{"Host", "h"},
                     {"authorization", "Basic c2VjcmV0"},
                     {"Cookie", "session=abc"},
                     {"PROXY-AUTHORIZATION", "Bearer t"},
                     {"Authorizations", "kept"}}),
       "POST /login HTTP/1.1\r\nHost: h\r\nAuthorization: *\r\nAuthorizations: kept\r\n"
       "Cookie: *\r\nProxy-Authorization: *\r\n\r\n"},
      {"one line per value, in the order received",
       make_request("GET", "/", 10, {{"X-A", "2"}, {"Accept", "a"}, {"X-A", "1"}}),
       "GET / HTTP/1.0\r\nAccept: a\r\nX-A: 2\r\nX-A: 1\r\n\r\n"},
      {"transfer-encoding after host, the trailer header among the others",
       make_request("POST", "/addTask", 11,
                    {{"Trailer", "X-T"}, {"Transfer-Encoding", "chunked"}, {"Host", "h"}}),
       "POST /addTask HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTrailer: X-T\r\n\r\n"},
      {"no line for an empty host or transfer-encoding",
       make_request("GET", "/", 11, {{"Host", ""}, {"Transfer-Encoding", ""}, {"X-A", "1"}}),
       "GET / HTTP/1.1\r\nX-A: 1\r\n\r\n"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(server::layers::format_request_head(c.req), c.want);
  }
}

// Kept out of line so that it has a frame of its own, whose name the trace test looks for.
[[gnu::noinline]] void fail_here() {
  // The next test matches the text of this line, its trailing comment included, so a change here
  // needs the same change in that expression. The line's number is free to move.
  throw server::layers::handler_failure("disk on fire");  // the line the trace must show
}

TEST(FormatTrace, StartsAtTheThrowWithItsSourceLine) {
  try {
    fail_here();
    FAIL() << "no failure raised";
  } catch (const server::layers::handler_failure& f) {
    // The expected first frame needs debug information in the binary and a source file that can be
    // opened at the recorded path; without them the output has no source line.
    const std::string trace = server::layers::format_trace(f.trace());
    const std::regex first_frame(
        "^[^\n]*server/layers/recovery_test\\.cc:\\d+ \\(0x[0-9a-f]+\\)\n"
        "\t[^\n]*fail_here[^\n]*: throw server::layers::handler_failure\\(\"disk "
        "on fire\"\\);  // the line "
        "the trace must show\n");
    EXPECT_TRUE(std::regex_search(trace, first_frame)) << trace;
    EXPECT_EQ(trace.find("boost::stacktrace"), std::string::npos) << trace;
    // The test's name is part of the name of the function that holds its body, so this proves that
    // the caller's frame follows the throwing one.
    EXPECT_NE(trace.find("StartsAtTheThrowWithItsSourceLine"), std::string::npos) << trace;
  }
}

// Runs `fn` under the recovery layer with a reply writer over a socket pair; gives what the client
// received, what was reported on standard error, and the status that stands.
struct recovered {
  std::string wire;
  std::string report;
  int status = 0;
};

recovered run(const std::function<void(server::request_state&)>& fn,
              server::layers::run_mode mode) {
  // The mode is shared by the process, so it is set for this run and put back to release at the
  // end.
  server::layers::set_mode(mode);
  int fds[2];
  // The writer gets the first socket and the test reads the second as the client would. One thread
  // does both in turn, which works because these replies are small enough to wait in the socket's
  // buffer.
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  server::http_request req =
      make_request("GET", "/getTasks", 11, {{"Host", "h"}, {"Authorization", "Bearer secret"}});
  server::reply_writer writer(fds[0], false, 1, server::connection_header::none);
  server::request_state ctx(req, writer);
  recovered out;
  {
    test_support::captured_fd err(STDERR_FILENO);
    test_support::captured_fd quiet(STDOUT_FILENO);  // the debug warning of a late status
    server::layers::run_recovered(ctx, fn);
    // Read inside the block, while the capture still exists.
    out.report = err.text();
  }
  out.status = writer.status();
  ::close(fds[0]);
  // The writer's end is closed by now, so the read meets the end of the stream instead of waiting
  // for more.
  out.wire = test_support::read_to_end(fds[1]);
  ::close(fds[1]);
  server::layers::set_mode(server::layers::run_mode::release);
  return out;
}

TEST(RunRecovered, AnswersEveryKindOfFailureWith500AndAnEmptyBody) {
  struct test_case {
    const char* name;
    std::function<void(server::request_state&)> fn;
    std::string_view text;
  };
  // One row for each catch clause of run_recovered; an int derives from nothing, so it can only
  // reach the last one.
  const test_case cases[] = {
      {"handler failure", [](server::request_state&) { fail_here(); }, "disk on fire"},
      {"standard exception",
       [](server::request_state&) { throw std::runtime_error("out of range"); }, "out of range"},
      {"anything else", [](server::request_state&) { throw 42; }, "unknown failure"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const recovered r = run(c.fn, server::layers::run_mode::release);
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.wire.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << r.wire;
    // With a zero length as the last header and nothing after the blank line, the body is empty.
    EXPECT_TRUE(r.wire.ends_with("\r\nContent-Length: 0\r\n\r\n")) << r.wire;
    // The date appears twice, first in the form for standard error and then in the log's form with
    // a hyphen. The text goes into the pattern unescaped, so a row's text must hold no character
    // special to regular expressions. "[^]" stands for any character, newlines included, and so
    // spans the whole trace.
    const std::regex layout(
        "^\n\n\033\\[31m\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\[Recovery\\] "
        "\\d{4}/\\d\\d/\\d\\d - \\d\\d:\\d\\d:\\d\\d panic recovered:\n" +
        std::string(c.text) + "\n[^]*\033\\[0m\n$");
    EXPECT_TRUE(std::regex_match(r.report, layout)) << r.report;
  }
}

TEST(RunRecovered, ShowsTheMaskedRequestHeadInDebugModeOnly) {
  const auto fn = [](server::request_state&) { fail_here(); };
  const recovered debug = run(fn, server::layers::run_mode::debug);
  // The head ends with its own empty line and one more newline follows, hence the three line ends
  // before the failure's text.
  EXPECT_NE(debug.report.find(" panic recovered:\nGET /getTasks HTTP/1.1\r\nHost: h\r\n"
                              "Authorization: *\r\n\r\n\ndisk on fire\n"),
            std::string::npos)
      << debug.report;
  // The request made in `run` carries this word in its "Authorization" value, so finding it would
  // mean that masking failed.
  EXPECT_EQ(debug.report.find("secret"), std::string::npos);
  // Test mode must leave the head out just as release mode does.
  for (const server::layers::run_mode mode :
       {server::layers::run_mode::release, server::layers::run_mode::test}) {
    const recovered r = run(fn, mode);
    EXPECT_NE(r.report.find(" panic recovered:\ndisk on fire\n"), std::string::npos) << r.report;
    EXPECT_EQ(r.report.find("GET /getTasks"), std::string::npos) << r.report;
  }
}

TEST(RunRecovered, KeepsTheStatusOfAReplyAlreadySent) {
  // The handler sends its reply first, so the head is out with 200 before the failure and the
  // later 500 cannot replace it. The failure must still be reported.
  const recovered r = run(
      [](server::request_state& ctx) {
        (void)ctx.reply.send("partial");
        fail_here();
      },
      server::layers::run_mode::release);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.wire.starts_with("HTTP/1.1 200 OK\r\n")) << r.wire;
  EXPECT_TRUE(r.wire.ends_with("\r\n\r\npartial")) << r.wire;
  EXPECT_NE(r.report.find("disk on fire"), std::string::npos);
}

TEST(RunRecovered, LeavesASuccessfulHandlerAlone) {
  const recovered r = run(
      [](server::request_state& ctx) {
        ctx.reply.set_status(201);
        (void)ctx.reply.send("made");
      },
      server::layers::run_mode::release);
  EXPECT_EQ(r.status, 201);
  // Nothing at all may be written to standard error when the handler returns normally.
  EXPECT_EQ(r.report, "");
  EXPECT_TRUE(r.wire.ends_with("\r\n\r\nmade"));
}

}  // namespace
