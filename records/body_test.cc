/*
 * Runs JSON texts through decodeBody without a network and checks the returned flag, the record it
 * filled and the error left on the request. A small fixture owns the request and the reply writer,
 * builds the context from them and lends it out. One test walks a table of accepted and refused
 * bodies for a task; the other checks which keys fill the other two record types.
 */
#include "records/body.h"

#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "server/http_request.h"

namespace records {
namespace {

// A request carrying `body`, as a connection hands it to a handler. decodeBody never writes a
// reply, so the writer needs no socket.
class request_with_body {
 public:
  explicit request_with_body(std::string body)
      : writer_(-1, false, 1, server::connection_header::none) {
    request_.method(boost::beast::http::verb::post);
    request_.target("/test");
    request_.version(11);
    request_.body() = std::move(body);
  }
  // ctx_ is built from this object's own request_ and writer_, so the fixture must not be copied.
  request_with_body(const request_with_body&) = delete;
  request_with_body& operator=(const request_with_body&) = delete;

  server::request_state& ctx() { return ctx_; }

 private:
  server::http_request request_;
  server::reply_writer writer_;
  // Declared last, because its initializer uses the two members above, which must be constructed
  // first.
  server::request_state ctx_{request_, writer_};
};

TEST(DecodeBody, FillsATaskByTheDecodingRules) {
  struct test_case {
    const char* name;
    const char* body;
    bool ok;
    task want;
  };
  // `want` is compared after failures too. A mismatch keeps earlier members, so "Run" survives the
  // refused "5", while a syntax error drops even the complete tid and name. 9223372036854775808 is
  // one above INT64_MAX and fails; its negative is exactly INT64_MIN and passes.
  const test_case cases[] = {
      {"null", "null", true, {}},
      {"empty", "", false, {}},
      {"white space only", " \r\n\t", false, {}},
      {"string for an integer", R"({"name":"Run","points":"5"})", false, {.Name = "Run"}},
      {"keys without regard to case",
       R"({"NAME":"Run","Points":5})",
       true,
       {.Name = "Run", .Points = 5}},
      {"unknown key skipped, second object ignored",
       R"( {"tid":3,"colour":"red","name":"Run"} {"name":"Walk"})",
       true,
       {.TID = 3, .Name = "Run"}},
      {"fraction", R"({"points":2.0})", false, {}},
      {"exponent", R"({"points":1e2})", false, {}},
      {"out of range", R"({"points":9223372036854775808})", false, {}},
      {"lowest integer",
       R"({"points":-9223372036854775808})",
       true,
       {.TID = 0, .Name = "", .Points = INT64_MIN}},
      {"syntax error after good members", R"({"tid":3,"name":"Run",)", false, {}},
      {"array", R"([{"tid":3}])", false, {}},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    request_with_body x(c.body);
    task got;
    EXPECT_EQ(decodeBody(x.ctx(), got), c.ok);
    EXPECT_EQ(got.TID, c.want.TID);
    EXPECT_EQ(got.Name, c.want.Name);
    EXPECT_EQ(got.Points, c.want.Points);
    if (c.ok) {
      EXPECT_TRUE(x.ctx().errors.empty());
    } else {
      // An assertion, so that an empty list ends the test before errors[0] is read.
      ASSERT_EQ(x.ctx().errors.size(), 1u);
      EXPECT_EQ(x.ctx().errors[0].kind, server::error_kind::decode);
      EXPECT_FALSE(x.ctx().errors[0].text.empty());
    }
  }
}

TEST(DecodeBody, FillsHistoryAndLoginRecordsByTheirKeys) {
  request_with_body history(
      R"({"uid":1,"tid":2,"time":"2024-03-01 18:30","pointsGained":-3,"password":"x"})");
  historyData h;
  ASSERT_TRUE(decodeBody(history.ctx(), h));
  EXPECT_EQ(h.UID, 1);
  EXPECT_EQ(h.TID, 2);
  EXPECT_EQ(h.Time, "2024-03-01 18:30");
  EXPECT_EQ(h.PointsGained, -3);

  request_with_body login(R"({"Name":"ann","PASSWORD":"p\u00e4ss","uid":1})");
  loginInput l;
  ASSERT_TRUE(decodeBody(login.ctx(), l));
  EXPECT_EQ(l.Name, "ann");
  EXPECT_EQ(l.Password, "p\xc3\xa4ss");
}

}  // namespace
}  // namespace records
