/*
 * Checks the exact bytes a reply writer puts on the wire, what it refuses once the head has gone,
 * and what a request view reads from a message. Most writer tests hand a function to write_reply,
 * which runs it on one end of a socket pair and then reads the other to its end. The Date value
 * differs from run to run, so without_date checks its form and puts a fixed one in its place
 * before the comparison. The test of a lost peer makes its own pair, because the reading end must
 * be closed before the write.
 */
#include "server/request_state.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "server/http_request.h"
#include "server/layers/run_mode.h"
#include "test_support/capture.h"

namespace {

struct written {
  std::string wire;
  bool ok = false;
};

// Runs `fn` on a reply writer over a socket pair; gives every byte the peer received.
written write_reply(const std::function<bool(server::reply_writer&)>& fn, bool head_only = false,
                    unsigned minor = 1,
                    server::connection_header connection = server::connection_header::none) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  written out;
  {
    // The writer lives in its own scope, so it is gone before its socket is closed; it does not
    // own the descriptor.
    server::reply_writer writer(fds[0], head_only, minor, connection);
    out.ok = fn(writer);
  }
  ::close(fds[0]);
  // Runs on the same thread once the writing end is closed, and that close is what ends the read.
  // Nobody reads during the write, so a reply tested here must fit the socket's buffer, or
  // write_all would wait for room without end.
  out.wire = test_support::read_to_end(fds[1]);
  ::close(fds[1]);
  return out;
}

// The wire with its Date value replaced by "D", after checking its form.
std::string without_date(const std::string& wire) {
  static const std::regex date(
      "Date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} "
      "\\d\\d:\\d\\d:\\d\\d GMT\r\n");
  // Fails on a missing or misshapen date and prints the wire as received, before the replacement
  // hides it.
  EXPECT_TRUE(std::regex_search(wire, date)) << wire;
  return std::regex_replace(wire, date, "Date: D\r\n");
}

TEST(ReplyWriter, WritesTheExactBytesOfEachKindOfReply) {
  struct test_case {
    const char* name;
    std::function<bool(server::reply_writer&)> fn;
    bool head_only;
    unsigned minor;
    server::connection_header connection;
    std::string_view want;
  };
  const test_case cases[] = {
      {"body",
       [](server::reply_writer& w) {
         w.set_header("Content-Type", "text/plain");
         return w.send("hello");
       },
       false, 1, server::connection_header::none,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 5\r\n\r\nhello"},
      {"empty reply at the end of the chain",
       [](server::reply_writer& w) {
         w.set_status(404);
         return w.finish();
       },
       false, 1, server::connection_header::none,
       "HTTP/1.1 404 Not Found\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
      {"head request: length of the body, no body",
       [](server::reply_writer& w) { return w.send("hello"); }, true, 1,
       server::connection_header::none, "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 5\r\n\r\n"},
      {"304 drops the body headers",
       [](server::reply_writer& w) {
         w.set_status(304);
         w.set_header("Content-Type", "application/json");
         // Of the two headers only this one may reach the wire; the type, the length and the two
         // bytes of body must all be missing.
         w.set_header("ETag", "\"x\"");
         return w.send("{}");
       },
       false, 1, server::connection_header::none,
       "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\nDate: D\r\n\r\n"},
      {"204 has no length",
       [](server::reply_writer& w) {
         w.set_status(204);
         return w.finish();
       },
       false, 1, server::connection_header::none, "HTTP/1.1 204 No Content\r\nDate: D\r\n\r\n"},
      {"http/1.0 keep-alive", [](server::reply_writer& w) { return w.send("a"); }, false, 0,
       server::connection_header::keep_alive,
       "HTTP/1.0 200 OK\r\nDate: D\r\nContent-Length: 1\r\nConnection: keep-alive\r\n\r\na"},
      {"close", [](server::reply_writer& w) { return w.finish(); }, false, 1,
       server::connection_header::close,
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"unknown status",
       [](server::reply_writer& w) {
         // A status that reason_phrase does not know, so the number appears twice in the status
         // line.
         w.set_status(599);
         return w.finish();
       },
       false, 1, server::connection_header::none,
       "HTTP/1.1 599 status code 599\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
      {"header operations",
       [](server::reply_writer& w) {
         // Adding keeps both spellings of X-A, setting replaces X-B across case and keeps the
         // later spelling, and erasing "X-c" removes "X-C".
         w.add_header("X-A", "1");
         w.add_header("x-a", "2");
         w.set_header("X-B", "old");
         w.set_header("x-b", "new");
         w.add_header("X-C", "gone");
         w.erase_header("X-c");
         return w.finish();
       },
       false, 1, server::connection_header::none,
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nx-a: 2\r\nx-b: new\r\nDate: D\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const written w = write_reply(c.fn, c.head_only, c.minor, c.connection);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(without_date(w.wire), c.want);
  }
}

TEST(ReplyWriter, FixesStatusAndHeadersOnceTheHeadHasGone) {
  int status_after = 0;
  std::string header_after;
  bool second_send = true;
  const written w = write_reply([&](server::reply_writer& r) {
    const bool ok = r.send("one");
    r.set_status(500);
    r.set_header("X-Late", "1");
    status_after = r.status();
    header_after = std::string(r.header("X-Late"));
    // Must leave no trace on the wire: the comparison at the end would show "two" after "one".
    second_send = r.send("two");
    // finish succeeds on a committed reply without writing, so the end of the chain may call it
    // whether or not a handler replied.
    return ok && r.finish() && r.committed();
  });
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(status_after, 200);
  EXPECT_EQ(header_after, "");
  EXPECT_FALSE(second_send);
  EXPECT_EQ(without_date(w.wire), "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 3\r\n\r\none");
}

TEST(ReplyWriter, WarnsAboutALateStatusInDebugMode) {
  std::string out;
  {
    const test_support::captured_fd captured(STDOUT_FILENO);
    server::layers::set_mode(server::layers::run_mode::debug);
    (void)write_reply([](server::reply_writer& r) {
      const bool ok = r.send("x");
      r.set_status(500);
      return ok;
    });
    // Nothing resets the mode when the scope ends, so it is put to release by hand for the tests
    // that follow.
    server::layers::set_mode(server::layers::run_mode::release);
    out = captured.text();
  }
  EXPECT_EQ(out,
            "[debug] [WARNING] Headers were already written. Wanted to override status code 200 "
            "with 500\n");
}

TEST(ReplyWriter, SendsAFileRangeAfterTheHead) {
  std::FILE* file = std::tmpfile();
  std::fputs("0123456789", file);
  // sendfile reads through the descriptor and does not see bytes still in the stdio buffer, so
  // without this flush the file would look empty.
  std::fflush(file);
  const written w = write_reply([&](server::reply_writer& r) {
    r.set_status(206);
    // Skips two digits and takes five, "23456"; the length in the head is that of the range, not
    // of the ten-byte file.
    return r.send_file(::fileno(file), 2, 5);
  });
  std::fclose(file);
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(without_date(w.wire),
            "HTTP/1.1 206 Partial Content\r\nDate: D\r\nContent-Length: 5\r\n\r\n23456");
}

TEST(ReplyWriter, ReportsAPeerThatHasGone) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ::close(fds[1]);
  server::reply_writer writer(fds[0], false, 1, server::connection_header::none);
  // Writing to a closed peer fails with EPIPE. MSG_NOSIGNAL in write_all keeps the SIGPIPE from
  // ending the test process, so the failure comes back as a result.
  EXPECT_FALSE(writer.send("lost"));
  EXPECT_TRUE(writer.must_close_connection());
  EXPECT_NE(writer.error_text().find("write"), std::string::npos);
  ::close(fds[0]);
}

TEST(RequestView, GivesTheMethodTokenWhetherTheParserKnowsItOrNot) {
  // "BREW" is no verb that Beast knows, so its text has to survive in the message for the view to
  // give it back.
  for (const std::string_view method : {"GET", "POST", "HEAD", "PURGE", "BREW"}) {
    SCOPED_TRACE(method);
    server::http_request req;
    req.method_string(method);
    EXPECT_EQ(server::request_view(req).method(), method);
  }
}

TEST(RequestView, ReadsTargetFieldsAndBodyInPlace) {
  server::http_request req(boost::beast::http::verb::post, "/a%20b/?x=1", 11);
  req.insert("X-Forwarded-Prefix", "/first");
  // insert adds a second field beside the first, whose value must still win the lookup below.
  req.insert("x-forwarded-prefix", "/second");
  req.insert("Range", "bytes=0-1");
  req.body() = R"({"name":"Run"})";
  const server::request_view view(req);

  EXPECT_EQ(view.target(), "/a%20b/?x=1");  // nothing decoded
  struct test_case {
    const char* name;
    std::string_view want;
  };
  const test_case cases[] = {
      {"X-Forwarded-Prefix", "/first"},  // the first of two fields of that name
      {"X-FORWARDED-prefix", "/first"},  // names compare without regard to case
      {"range", "bytes=0-1"},
      {"If-Range", ""},  // absent
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(view.field(c.name), c.want);
  }
  EXPECT_EQ(view.body(), R"({"name":"Run"})");
  // Equal text would also pass for a copy; equal pointers show that the view refers to the
  // message's own string.
  EXPECT_EQ(view.body().data(), req.body().data());  // the body is not copied
}

}  // namespace
