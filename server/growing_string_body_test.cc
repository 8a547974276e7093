/*
 * Checks that the body reader limits its early reservation, whatever length is declared, and still
 * keeps every byte that arrives. The first two tests call the reader's init, put and finish
 * directly, in the order a parser would; the last feeds wire text through Beast's parser. String
 * capacity stands in for memory use throughout.
 */
#include "server/growing_string_body.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <gtest/gtest.h>

namespace {

namespace http = boost::beast::http;

using body = server::growing_string_body;

TEST(GrowingStringBody, ReservesNoMoreThanTheBoundBeforeTheBodyArrives) {
  struct test_case {
    const char* name;
    boost::optional<std::uint64_t> declared;
    std::size_t want_reserved;  // at least this much, and no more than it (or the empty capacity)
    bool want_error;
  };
  // Far above the reservation bound but below the longest possible string on a 64-bit platform, so
  // init must cap it rather than fail.
  const std::uint64_t huge = 333000000000000;
  const test_case cases[] = {
      {"no length (chunked)", boost::none, 0, false},
      {"zero", std::uint64_t{0}, 0, false},
      {"small", std::uint64_t{10}, 10, false},
      {"a few KiB", std::uint64_t{5000}, 5000, false},
      {"exactly the bound", std::uint64_t{body::max_reserve}, body::max_reserve, false},
      {"one over the bound", std::uint64_t{body::max_reserve + 1}, body::max_reserve, false},
      {"far beyond memory", huge, body::max_reserve, false},
      {"beyond any string", std::numeric_limits<std::uint64_t>::max(), 0, true},
  };
  // An empty string may already have capacity in its own object, so the upper limit below can't be
  // zero.
  const std::size_t empty_capacity = std::string().capacity();
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    http::request_header<> head;
    std::string value;
    body::reader reader(head, value);
    boost::beast::error_code ec;
    reader.init(c.declared, ec);
    EXPECT_EQ(static_cast<bool>(ec), c.want_error) << ec.message();
    if (c.want_error) {
      EXPECT_EQ(ec, http::error::buffer_overflow);
    }
    EXPECT_TRUE(value.empty());
    EXPECT_GE(value.capacity(), c.want_reserved);
    // The standard lets reserve allocate more than was asked for, so this check relies on a
    // library that doesn't round up.
    EXPECT_LE(value.capacity(), std::max(c.want_reserved, empty_capacity));
  }
}

TEST(GrowingStringBody, AppendsEveryBufferOfASequenceInOrder) {
  http::request_header<> head;
  std::string value;
  body::reader reader(head, value);
  boost::beast::error_code ec;
  // 100 bytes are reserved, but the first put brings 2 + 3 + 3000 = 3005, so the string has to
  // grow in the middle of a sequence.
  reader.init(std::uint64_t{100}, ec);
  ASSERT_FALSE(ec);
  const std::string first = "ab";
  // The explicit length keeps the zero byte; without it the string would end after "c".
  const std::string second("c\0d", 3);
  const std::string third(3000, 'e');  // past the reservation: the string must grow
  const std::array<boost::asio::const_buffer, 3> sequence{
      boost::asio::buffer(first), boost::asio::buffer(second), boost::asio::buffer(third)};
  EXPECT_EQ(reader.put(sequence, ec), first.size() + second.size() + third.size());
  ASSERT_FALSE(ec);
  // A single buffer also counts as a sequence, and a second put must append to the first one's
  // bytes.
  EXPECT_EQ(reader.put(boost::asio::buffer(first), ec), first.size());
  ASSERT_FALSE(ec);
  reader.finish(ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(value, first + second + third + first);
}

// Through Beast's parser, as the connection uses it: a head announcing far more than arrives.
TEST(GrowingStringBody, HoldsOnlyWhatArrivedOfAHugeDeclaredBody) {
  struct test_case {
    const char* name;
    std::string declared;
    std::string sent;
    bool want_done;
  };
  const test_case cases[] = {
      {"huge length, few bytes", "333000000000000", "{\"na", false},
      {"huge length, nothing yet", "333000000000000", "", false},
      {"length met exactly", "7", "abc\r\nde", true},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    http::request_parser<body> parser;
    // Beast's default limit for request bodies would refuse the huge declared length before the
    // reader was tested.
    parser.body_limit(boost::none);
    const std::string wire =
        "POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: " + c.declared + "\r\n\r\n" + c.sent;
    boost::beast::error_code ec;
    std::string_view rest = wire;
    while (!rest.empty() && !parser.is_done()) {
      // One call may consume only part of the input, such as the head alone, so the loop drops the
      // used bytes and offers the rest again.
      const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
      // The parser wants more input than there is, which is expected for a body cut short and not
      // a failure.
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      ASSERT_FALSE(ec) << ec.message();
      rest.remove_prefix(used);
    }
    EXPECT_EQ(parser.is_done(), c.want_done);
    EXPECT_EQ(parser.get().body(), c.sent);
    // The declared 333000000000000 bytes must not show in the capacity, which stays within
    // 1048576.
    EXPECT_LE(parser.get().body().capacity(), body::max_reserve);
  }
}

}  // namespace
