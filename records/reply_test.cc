/*
 * Sends replies through a real socket pair and compares the bytes that arrive with the expected
 * head and body. The fixture owns both sockets, the request, the writer and the context; a test
 * runs replyJSON on the context, then collects the output, which closes the writing end. The raw
 * text is split at the blank line and stripped of its Date line, so that the rest can be compared
 * exactly. Further tests cover a write to a closed peer and the path from a failed decode to its
 * 400 reply.
 */
#include "records/reply.h"

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "records/body.h"
#include "server/http_request.h"
#include "test_support/capture.h"

namespace records {
namespace {

// One request over a socket pair: the handler side writes its reply into one end, and the test
// reads the raw bytes from the other.
class exchange {
 public:
  explicit exchange(std::string body) {
    // ASSERT macros return from the enclosing function and cannot be used in a constructor, so the
    // failure is only recorded here.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) {
      ADD_FAILURE() << "socketpair failed";
    }
    request_.method(boost::beast::http::verb::post);
    request_.target("/test");
    request_.version(11);
    request_.body() = std::move(body);
    // The writer needs an open descriptor, so it and the context that uses it are created here,
    // not in the member initializers. The arguments say that this is no HEAD request and that the
    // minor HTTP version is 1.
    writer_.emplace(fds_[0], false, 1, server::connection_header::none);
    ctx_.emplace(request_, *writer_);
  }
  exchange(const exchange&) = delete;
  exchange& operator=(const exchange&) = delete;
  ~exchange() {
    close_end(0);
    close_end(1);
  }

  server::request_state& ctx() { return *ctx_; }

  // Everything written to the socket, once the handler's end is closed.
  std::string reply() {
    // Without this close the read would wait for more bytes and never see the end of the stream.
    // Nothing can be sent through the writer afterwards.
    close_end(0);
    return test_support::read_to_end(fds_[1]);
  }

  // Makes the next write fail, as when the client has gone away.
  void hang_up() { close_end(1); }

 private:
  void close_end(int i) {
    // Setting the slot to -1 makes a second call harmless: the destructor runs after reply() or
    // hang_up() and must not close a number that may have been reused.
    if (fds_[i] >= 0) {
      ::close(fds_[i]);
      fds_[i] = -1;
    }
  }

  int fds_[2] = {-1, -1};
  server::http_request request_;
  std::optional<server::reply_writer> writer_;
  std::optional<server::request_state> ctx_;
};

// The head without its Date line (whose value changes by the second), and the body. The Date
// line must be there.
struct split_reply {
  std::string head;
  std::string body;
};

split_reply split(const std::string& raw) {
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) {
    ADD_FAILURE() << "no end of head in: " << raw;
    return {};
  }
  // The two extra characters keep the line end of the last header, which json_head also writes.
  std::string head = raw.substr(0, end + 2);
  const std::size_t date = head.find("\r\nDate: ");
  EXPECT_NE(date, std::string::npos) << head;
  if (date != std::string::npos) {
    // Removes the line with its own line end. For "A\r\nDate: x\r\n", `date` is 1 and the next
    // line end is at 10, so 9 characters go, starting at 3, and "A\r\n" remains.
    head.erase(date + 2, head.find("\r\n", date + 2) - date);
  }
  return {head, raw.substr(end + 4)};
}

// The comparison is exact, so header order matters and an additional header fails the test. The
// login echo below is 21 bytes long and so expects "Content-Length: 21".
std::string json_head(int status_line_code, std::string_view reason, std::size_t length) {
  return "HTTP/1.1 " + std::to_string(status_line_code) + " " + std::string(reason) +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
         std::to_string(length) + "\r\n";
}

TEST(ReplyJson, WritesStatusHeadersAndTheIndentedBody) {
  struct test_case {
    const char* name;
    std::function<void(server::request_state&)> reply;
    std::string want_head;
    std::string want_body;
  };
  const std::string task_body = "{\n    \"tid\": 1,\n    \"name\": \"Run\",\n    \"points\": 10\n}";
  const std::string empty_history = "{\n    \"history\": null\n}";
  const std::string login_echo = "{\n    \"name\": \"ann\"\n}";
  // The record cases take the const reference overloads, while the temporary historyArray and
  // vector take the ones that free the list. The 204 case passes a list with one task, so its
  // empty body comes from the status and not from an empty value.
  const test_case cases[] = {
      {"record",
       [](server::request_state& c) {
         replyJSON(c, 200, task{.TID = 1, .Name = "Run", .Points = 10});
       },
       json_head(200, "OK", task_body.size()), task_body},
      {"empty list", [](server::request_state& c) { replyJSON(c, 200, historyArray{}); },
       json_head(200, "OK", empty_history.size()), empty_history},
      {"login echo without password",
       [](server::request_state& c) {
         replyJSON(c, 404, loginInput{.Name = "ann", .Password = "secret"});
       },
       json_head(404, "Not Found", login_echo.size()), login_echo},
      {"not modified is a head only",
       [](server::request_state& c) { replyJSON(c, 304, task{.TID = 1, .Name = "Run"}); },
       "HTTP/1.1 304 Not Modified\r\n", ""},
      {"no content is a head only",
       [](server::request_state& c) { replyJSON(c, 204, std::vector<task>{task{}}); },
       "HTTP/1.1 204 No Content\r\n", ""},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    exchange x("");
    c.reply(x.ctx());
    EXPECT_TRUE(x.ctx().errors.empty());
    const split_reply got = split(x.reply());
    EXPECT_EQ(got.head, c.want_head);
    EXPECT_EQ(got.body, c.want_body);
  }
}

TEST(ReplyJson, AttachesARefusedWriteAsAReportedError) {
  exchange x("");
  // Must come before replyJSON: with the reading end closed, the write itself fails.
  x.hang_up();
  replyJSON(x.ctx(), 200, taskArray{});
  ASSERT_EQ(x.ctx().errors.size(), 1u);
  EXPECT_EQ(x.ctx().errors[0].kind, server::error_kind::reported);
  EXPECT_EQ(x.ctx().errors[0].text, x.ctx().reply.error_text());
  EXPECT_FALSE(x.ctx().errors[0].text.empty());
}

TEST(DecodeBody, FailureIsAnswered400WithTheEcho) {
  // The name is stored before "5" is refused as an integer, so the echo shows the name with its
  // angle brackets escaped, and points still at 0.
  exchange x(R"({"name":"<Run>","points":"5"})");
  task in;
  ASSERT_FALSE(decodeBody(x.ctx(), in));
  replyJSON(x.ctx(), 400, in);
  const std::string body =
      "{\n    \"tid\": 0,\n    \"name\": \"\\u003cRun\\u003e\",\n    \"points\": 0\n}";
  const split_reply got = split(x.reply());
  EXPECT_EQ(got.head, json_head(400, "Bad Request", body.size()));
  EXPECT_EQ(got.body, body);
  ASSERT_EQ(x.ctx().errors.size(), 1u);  // the decode error, and no write error after it
  EXPECT_EQ(x.ctx().errors[0].kind, server::error_kind::decode);
}

}  // namespace
}  // namespace records
