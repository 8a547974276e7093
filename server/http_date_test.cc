/*
 * Checks the HTTP date formatter and parser against fixed timestamps, then against each other. The
 * table tests name the current row through SCOPED_TRACE, so a failure inside a loop shows which
 * input caused it.
 */
#include "server/http_date.h"

#include <ctime>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace {

constexpr std::time_t nov_6_1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HttpDateFormat, WritesImfFixdateInGmt) {
  struct test_case {
    std::time_t t;
    std::string_view want;
  };
  // The rows sit on the formatter's edges. -1 needs division that rounds down: day -1, second
  // 86399. 253402300799 is the last second with a four-digit year, and the next one takes the
  // snprintf path. In year -1 the sign counts towards the width of four, giving "-001".
  const test_case cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {nov_6_1994, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {253402300800, "Sat, 01 Jan 10000 00:00:00 GMT"},
      {-62167219201, "Fri, 31 Dec -001 23:59:59 GMT"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(server::format_http_date(c.t), c.want);
  }
}

TEST(HttpDateParse, ReadsEachOfTheThreeForms) {
  struct test_case {
    const char* name;
    std::string_view text;
    std::time_t want;
  };
  // Two-digit years depend on the clock: in 2025, 94 first becomes 2094, which is beyond 2075, so
  // it falls back to 1994, while 15 stays 2015. The leap second counts as second 86400 of its day,
  // which is midnight of 7 November.
  const test_case cases[] = {
      {"imf-fixdate", "Sun, 06 Nov 1994 08:49:37 GMT", nov_6_1994},
      {"rfc 850", "Sunday, 06-Nov-94 08:49:37 GMT", nov_6_1994},
      {"asctime, one-digit day", "Sun Nov  6 08:49:37 1994", nov_6_1994},
      {"asctime, two-digit day", "Wed Nov 16 08:49:37 1994", nov_6_1994 + 10 * 86400},
      {"epoch", "Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"leap day", "Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"before the epoch", "Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"rfc 850 in this century", "Thursday, 01-Jan-15 00:00:00 GMT", 1420070400},
      {"day name not checked against the date", "Mon, 06 Nov 1994 08:49:37 GMT", nov_6_1994},
      {"leap second", "Sun, 06 Nov 1994 23:59:60 GMT", 784166400},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::time_t> got = server::parse_http_date(c.text);
    // Stops the test here on failure, since the next line dereferences the optional.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(HttpDateParse, RefusesEverythingElse) {
  // Most rows change one detail of a valid date. "Sun Nov 6" has a single space before the day, so
  // the asctime reader expects two digits and meets "6 ". 29 February 1900 fails because that
  // century year is not a leap year.
  const std::string_view cases[] = {
      "",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37 GMT ",
      " Sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "Sun, 06 nov 1994 08:49:37 GMT",
      "sun, 06 Nov 1994 08:49:37 GMT",
      "Sun 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun, 31 Feb 1994 08:49:37 GMT",
      "Sun, 29 Feb 1900 08:49:37 GMT",
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 8:49:37 GMT",
      "Sun, 06 Foo 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37",
      "Sun, 06-Nov-94 08:49:37 GMT",
      "Sunday, 06-Nov-1994 08:49:37 GMT",
      "Sunday, 06 Nov 1994 08:49:37 GMT",
      "Sun Nov 6 08:49:37 1994",
      "Sun Nov  6 08:49:37 94",
      "784111777",
      "1994-11-06T08:49:37Z",
  };
  for (const std::string_view text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(server::parse_http_date(text).has_value());
  }
}

// The samples end at the last four-digit year, because the parser reads exactly four digits and
// could not read back a longer one.
TEST(HttpDateParse, ReadsBackWhatTheFormatterWrites) {
  for (const std::time_t t :
       {std::time_t{1}, nov_6_1994, std::time_t{1700000000}, std::time_t{253402300799}}) {
    SCOPED_TRACE(t);
    // An empty optional compares unequal to any time, so a failed parse is reported here without a
    // separate check.
    EXPECT_EQ(server::parse_http_date(server::format_http_date(t)), t);
  }
}

}  // namespace
