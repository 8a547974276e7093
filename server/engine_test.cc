/*
 * Checks dispatch from the outside by sending raw request bytes through serve_connection over a
 * socket pair and comparing the bytes that come back. Most requests go to a shared test engine
 * whose handlers echo their name, path and filepath, so one body comparison shows both which
 * handler ran and what it was given. The redirect function is also called directly, and the route
 * lines are read from captured standard output. The run mode is global to the process, so it is
 * set before an engine is built.
 */
#include "server/engine.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "server/connection.h"
#include "server/layers/run_mode.h"
#include "test_support/capture.h"

namespace {

// Serves `request` (every byte, then the end of the stream) on one connection; gives the bytes
// that came back.
std::string serve(const server::engine& eng, std::string_view request) {
  // Client and server share one thread: the request is written before anyone reads it, and the
  // reply is read after serving ends. Both must therefore fit in the socket buffers, or the test
  // would hang.
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_EQ(::write(fds[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  ::shutdown(fds[1], SHUT_WR);
  // Takes over fds[0] and closes it, which gives the read below its end of stream. The peer passed
  // here is the one the not-found test expects in its log entry.
  server::serve_connection(eng, fds[0], "127.0.0.1", 40000);
  std::string out = test_support::read_to_end(fds[1]);
  ::close(fds[1]);
  return out;
}

// Handlers that answer with their own name and what they were given.
server::handler named(std::string name) {
  // The name is captured by copy because the handler outlives this call.
  return [name](server::request_state& ctx) {
    ctx.reply.set_header("Content-Type", "text/plain");
    (void)ctx.reply.send(name + " path=" + ctx.path + " file=" + ctx.filepath);
  };
}

// Release mode is set first, so that building the engine prints neither warnings nor route lines.
server::engine test_engine() {
  server::layers::set_mode(server::layers::run_mode::release);
  server::engine eng;
  eng.add_route("POST", "/login", "login", named("login"));
  eng.add_route("POST", "/addTask", "addTask", named("addTask"));
  eng.add_route("GET", "/getTasks", "getTasks", named("getTasks"));
  eng.add_route("GET", "/", "index", named("index"));
  // The shorter prefix is registered first on purpose of the match order: "/scripts/app.js"
  // reaches the second mount only if the engine sorts them.
  eng.add_mount("/", "page", named("page"));
  eng.add_mount("/scripts", "scripts", named("scripts"));
  return eng;
}

// A reply whose head never ends gives an empty body, the same as a HEAD reply, so callers check
// the status line or a header as well.
std::string body_of(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

TEST(EngineDispatch, SendsEachRequestWhereTheRouteTableSays) {
  struct test_case {
    std::string_view method;
    std::string_view target;
    std::string_view want_body;  // empty: a HEAD reply, no body
  };
  // "%54" is "T", so "/get%54asks" shows that matching uses the decoded path. GET on "/getTasks/"
  // and "/login" ends at the "/" mount: the first is not redirected, and the second has only a
  // POST route. "/scripts" without a slash also belongs to "/", not to the longer mount.
  const test_case cases[] = {
      {"POST", "/login", "login path=/login file="},
      {"POST", "/login?x=1", "login path=/login file="},
      {"GET", "/getTasks", "getTasks path=/getTasks file="},
      {"GET", "/get%54asks", "getTasks path=/getTasks file="},
      {"GET", "/", "index path=/ file="},
      {"GET", "/getTasks/", "page path=/getTasks/ file=/getTasks/"},
      {"GET", "/scripts", "page path=/scripts file=/scripts"},
      {"GET", "/scripts/", "scripts path=/scripts/ file=/"},
      {"GET", "/scripts/app.js", "scripts path=/scripts/app.js file=/app.js"},
      {"GET", "/scriptsx/a", "page path=/scriptsx/a file=/scriptsx/a"},
      {"GET", "/style.css", "page path=/style.css file=/style.css"},
      {"GET", "/login", "page path=/login file=/login"},
      {"HEAD", "/getTasks", ""},
      {"HEAD", "/", ""},
  };
  const server::engine eng = test_engine();
  test_support::captured_fd out(STDOUT_FILENO);
  for (const test_case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    // The explicit zero length tells the server that the POST requests have no body to wait for.
    const std::string reply = serve(eng, std::string(c.method) + " " + std::string(c.target) +
                                             " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
    EXPECT_EQ(body_of(reply), c.want_body);
  }
}

TEST(EngineDispatch, HeadGetsTheHeadOfTheMountWithoutBody) {
  const server::engine eng = test_engine();
  test_support::captured_fd out(STDOUT_FILENO);
  // The length tells the two candidates apart: the mount's body has 4 + 6 + 9 + 6 + 9 = 34 bytes,
  // while the GET route's "getTasks path=/getTasks file=" would have 29.
  const std::string reply = serve(eng, "HEAD /getTasks HTTP/1.1\r\nHost: x\r\n\r\n");
  // The mount's reply length, with no body bytes: "page path=/getTasks file=/getTasks".
  EXPECT_NE(reply.find("\r\nContent-Length: 34\r\n"), std::string::npos) << reply;
  EXPECT_EQ(body_of(reply), "");
}

TEST(EngineDispatch, AnswersWhatNoRouteTakesWithTheNotFoundReply) {
  // Each line misses for its own reason: case differs in "/LOGIN", a double slash is not merged in
  // "//login", and "/" has no POST route. "/login//" loses one slash and is then "/login/", which
  // is no route either. "*" lacks the leading slash that the mounts require.
  const std::string_view requests[] = {
      "POST /LOGIN",    "POST //login",  "POST /",       "POST /unknown",
      "PUT /login",     "DELETE /login", "PATCH /login", "OPTIONS /login",
      "POST /getTasks", "POST /login//", "GET *",
  };
  const server::engine eng = test_engine();
  for (const std::string_view line : requests) {
    SCOPED_TRACE(line);
    // Captured anew for each request, since the pattern below must match the whole output: exactly
    // one entry.
    test_support::captured_fd out(STDOUT_FILENO);
    const std::string reply =
        serve(eng, std::string(line) + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 404 Not Found");
    EXPECT_NE(reply.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\r\nContent-Length: 18\r\n"), std::string::npos) << reply;
    // A known path with another method gets the same 404, so no list of allowed methods is sent.
    EXPECT_EQ(reply.find("Allow"), std::string::npos) << reply;
    EXPECT_EQ(body_of(reply), "404 page not found");
    const std::string method(line.substr(0, line.find(' ')));
    // The time units are alternatives rather than a character set because "µ" takes two bytes in
    // UTF-8.
    const std::regex entry(
        "^\\[access\\] \\d{4}/\\d\\d/\\d\\d - \\d\\d:\\d\\d:\\d\\d \\| 404 \\| +"
        "[0-9.]+(ns|µs|ms|s) \\|       127\\.0\\.0\\.1 \\| " +
        method + " +\".*\"\n$");
    EXPECT_TRUE(std::regex_match(out.text(), entry)) << out.text();
  }
}

TEST(EngineDispatch, RedirectsAPostRouteWithATrailingSlashWithoutALogEntry) {
  struct test_case {
    std::string_view request;
    std::string_view want_location;
  };
  // "%2F" is decoded before matching, so it counts as a trailing slash. The two raw bytes of the
  // last query come back as "%C3%A9".
  const test_case cases[] = {
      {"POST /login/ HTTP/1.1\r\nHost: x\r\n\r\n", "/login"},
      {"POST /login/?a=1 HTTP/1.1\r\nHost: x\r\n\r\n", "/login?a=1"},
      {"POST /addTask/ HTTP/1.1\r\nHost: x\r\nX-Forwarded-Prefix: /api\r\n\r\n", "/api/addTask"},
      {"POST /addTask%2F HTTP/1.1\r\nHost: x\r\n\r\n", "/addTask"},
      {"POST /login/?q=\xc3\xa9 HTTP/1.1\r\nHost: x\r\n\r\n", "/login?q=%C3%A9"},
  };
  const server::engine eng = test_engine();
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.request);
    test_support::captured_fd out(STDOUT_FILENO);
    const std::string reply = serve(eng, c.request);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 307 Temporary Redirect");
    // The line ends on both sides make this compare the whole value; otherwise "/login" would also
    // match "/login?a=1".
    EXPECT_NE(reply.find("\r\nLocation: " + std::string(c.want_location) + "\r\n"),
              std::string::npos)
        << reply;
    EXPECT_EQ(reply.find("Content-Type"), std::string::npos) << reply;
    EXPECT_EQ(body_of(reply), "");
    // A redirect does not run the chain, so even the access entry is absent.
    EXPECT_EQ(out.text(), "");
  }
}

TEST(TrailingSlashRedirect, CleansThePrefixAndEscapesTheLocation) {
  struct test_case {
    const char* name;
    std::string_view path;
    std::string_view query;
    std::string_view prefix;
    std::string_view want_path;
    std::string_view want_location;
  };
  // The prefix with a scheme loses its double slash in cleaning, then ":" and "." in filtering,
  // which leaves "http/evilexample/x". In "/a/./b/../c" the dots are resolved before the filter
  // removes dots, giving "/a/c". An unrooted prefix stays unrooted. The "%20" in a query is not
  // escaped a second time.
  const test_case cases[] = {
      {"no prefix", "/login/", "", "", "/login", "/login"},
      {"query kept raw", "/login/", "a=1&b=%20", "", "/login", "/login?a=1&b=%20"},
      {"query bytes outside ascii escaped", "/login/", "q=\xc3\xa9", "", "/login",
       "/login?q=%C3%A9"},
      {"query every byte from 0x80 escaped, ascii kept", "/login/", "a=\x7f\x80\xff&b=/?#[]'\"", "",
       "/login", "/login?a=\x7f%80%FF&b=/?#[]'\""},
      {"prefix", "/addTask/", "", "/api", "/api/addTask", "/api/addTask"},
      {"prefix with trailing slash", "/addTask/", "", "/api/", "/api/addTask", "/api/addTask"},
      {"prefix dots resolved", "/login/", "", "/a/./b/../c", "/a/c/login", "/a/c/login"},
      {"prefix only dot", "/login/", "", ".", "/login", "/login"},
      {"prefix root", "/login/", "", "/", "//login", "/login"},
      {"prefix unsafe characters removed", "/login/", "", "/a<script>b", "/ascriptb/login",
       "/ascriptb/login"},
      {"prefix removal merges slashes", "/login/", "", "/a/%/b", "/a/b/login", "/a/b/login"},
      {"prefix with scheme", "/login/", "", "http://evil.example/x", "http/evilexample/x/login",
       "http/evilexample/x/login"},
      {"prefix unrooted", "/login/", "", "api", "api/login", "api/login"},
      {"prefix climbing", "/login/", "", "/../../etc", "/etc/login", "/etc/login"},
      {"non-ascii path escaped", "/caf\xc3\xa9/", "", "", "/caf\xc3\xa9", "/caf%C3%A9"},
      {"blank escaped", "/a b/", "", "", "/a b", "/a%20b"},
      {"question mark in path escaped", "/a?b/", "q", "", "/a?b", "/a%3Fb?q"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const server::redirect_target t = server::trailing_slash_redirect(c.path, c.query, c.prefix);
    // Compared apart from the Location, because the two differ for the prefix "/" ("//login"
    // against "/login") and wherever escaping applies.
    EXPECT_EQ(t.path, c.want_path);
    EXPECT_EQ(t.location, c.want_location);
  }
}

TEST(EngineDispatch, SendsTheHeadOfAHandlerThatWroteNothing) {
  server::layers::set_mode(server::layers::run_mode::release);
  server::engine eng;
  // The handler only sets the status and a header; dispatch must send them when it finishes the
  // reply.
  eng.add_route("GET", "/quiet", "quiet", [](server::request_state& ctx) {
    ctx.reply.set_status(202);
    ctx.reply.set_header("X-Note", "kept");
  });
  test_support::captured_fd out(STDOUT_FILENO);
  const std::string reply = serve(eng, "GET /quiet HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(status_line(reply), "HTTP/1.1 202 Accepted");
  EXPECT_NE(reply.find("\r\nX-Note: kept\r\n"), std::string::npos);
  EXPECT_NE(reply.find("\r\nContent-Length: 0\r\n"), std::string::npos);
  // The entry is written before the head goes out, so its 202 comes from the status the handler
  // set.
  EXPECT_NE(out.text().find("| 202 |"), std::string::npos) << out.text();
}

TEST(EngineRoutes, PrintsOneLinePerRegistrationInDebugModeOnly) {
  const auto noop = [](server::request_state&) {};
  std::string debug_out;
  {
    test_support::captured_fd out(STDOUT_FILENO);
    server::layers::set_mode(server::layers::run_mode::debug);
    server::engine eng;
    eng.add_route("DELETE", "/a/very/long/path/beyond/the/column", "remove", noop);
    eng.add_route("GET", "/x", "x", noop);
    eng.add_mount("/scripts/", "mount", noop);
    // Put back because the mode would otherwise stay on debug for the engine below and for later
    // tests.
    server::layers::set_mode(server::layers::run_mode::release);
    debug_out = out.text();
  }
  // Skips the constructor's two warnings. If the first route line is missing, substr throws and
  // the test fails.
  const std::string lines = debug_out.substr(debug_out.find("[debug] DELETE"));
  // The first path has 35 characters, more than the column's 25, and must appear uncut. "/x" is
  // padded with 23 blanks.
  EXPECT_EQ(lines,
            "[debug] DELETE /a/very/long/path/beyond/the/column --> remove (3 handlers)\n"
            "[debug] GET    /x                        --> x (3 handlers)\n"
            "[debug] GET    /scripts/*filepath        --> mount (3 handlers)\n"
            "[debug] HEAD   /scripts/*filepath        --> mount (3 handlers)\n");
  // Capturing starts before the engine is built, so a warning from the constructor would fail the
  // test too.
  test_support::captured_fd quiet(STDOUT_FILENO);
  server::engine eng;
  eng.add_route("GET", "/x", "x", noop);
  EXPECT_EQ(quiet.text(), "");
}

}  // namespace
