/*
 * Checks the value conversions against tables of inputs and exact results. Two of the time tests
 * send parsed or computed points through format_time and compare text, so a failing row may come
 * from either direction; another looks at unix_seconds directly. The loops use non-fatal
 * expectations under a trace naming the row, so one bad row does not hide the rest.
 */
#include "storage/value_text.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include <gtest/gtest.h>

namespace storage {
namespace {

TEST(FormatFloat, ShortestFormPlainOnlyForExponentsFromMinusFourToFive) {
  struct test_case {
    double in;
    std::string_view want;
  };
  // The rows 999999 and 1000000 stand on either side of the upper switch (exponents 5 and 6),
  // 0.0001 and 0.00001 on either side of the lower one (-4 and -5). 5e-324 is the smallest
  // positive double, where one digit is enough to read it back.
  const test_case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {10, "10"},
      {2.5, "2.5"},
      {-3.75, "-3.75"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {100000, "100000"},
      {999999, "999999"},
      {123456.7, "123456.7"},
      {1000000, "1e+06"},
      {2500000, "2.5e+06"},
      {123456789, "1.23456789e+08"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {0.00001, "1e-05"},
      {-2.5e-7, "-2.5e-07"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_float(c.in), c.want);
  }
}

TEST(ParseTimeText, EachFormFitsAndKeepsItsOffset) {
  struct test_case {
    std::string_view in;
    std::string_view want;
  };
  // The wanted text can differ from the input: a comma comes back as a point, "+00:00" as Z
  // because only the offset's value is kept, and a fraction of zeros vanishes. The row with ten
  // fraction digits shows that the extra one is accepted and dropped.
  const test_case cases[] = {
      {"2024-03-01 18:30:05.25+02:00", "2024-03-01T18:30:05.25+02:00"},
      {"2024-03-01T18:30:05-05:30", "2024-03-01T18:30:05-05:30"},
      {"2024-03-01 18:30:05.5", "2024-03-01T18:30:05.5Z"},
      {"2024-03-01T18:30:05,123456789", "2024-03-01T18:30:05.123456789Z"},
      {"2024-03-01 18:30:05", "2024-03-01T18:30:05Z"},
      {"2024-03-01T18:30:05", "2024-03-01T18:30:05Z"},
      {"2024-03-01 18:30", "2024-03-01T18:30:00Z"},
      {"2024-03-01T18:30", "2024-03-01T18:30:00Z"},
      {"2024-03-01", "2024-03-01T00:00:00Z"},
      {"2024-03-01T18:30:05Z", "2024-03-01T18:30:05Z"},
      {"2024-03-01Z", "2024-03-01T00:00:00Z"},
      {"2024-03-01 18:30:05.5+02:00Z", "2024-03-01T18:30:05.5+02:00"},
      {"2024-03-01 18:30:05+00:00", "2024-03-01T18:30:05Z"},
      {"2024-03-01 18:30:05.1234567891", "2024-03-01T18:30:05.123456789Z"},
      {"2024-03-01 18:30:05.000", "2024-03-01T18:30:05Z"},
      {"2024-02-29", "2024-02-29T00:00:00Z"},
      {"0001-01-01", "0001-01-01T00:00:00Z"},
      {"9999-12-31 23:59:59", "9999-12-31T23:59:59Z"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(format_time(parse_time_text(c.in)), c.want);
  }
}

TEST(ParseTimeText, OffsetShiftsTheInstant) {
  EXPECT_EQ(parse_time_text("1970-01-01T02:00:00+02:00").unix_seconds, 0);
  // The local clock is 5 hours before the epoch, -18000, and so is the offset, so the difference
  // is 0.
  EXPECT_EQ(parse_time_text("1969-12-31 19:00:00-05:00").unix_seconds, 0);
  EXPECT_EQ(parse_time_text("1970-01-01 00:00:01Z").unix_seconds, 1);
  // Day 19783 starts at 1709251200, and 18:30 adds 66600 seconds.
  EXPECT_EQ(parse_time_text("2024-03-01 18:30").unix_seconds, 1709317800);
}

TEST(ParseTimeText, TextThatFitsNoFormIsTheZeroTime) {
  // "Z" is left empty once its suffix is gone, and "ZZ" still has one Z too many. The last row is
  // a plain number: it is not read as seconds here, because a dash is wanted after four digits.
  const std::string_view cases[] = {
      "",
      "Z",
      "next week",
      "2024-03-01 18:30ZZ",
      "2024-3-01",
      "24-03-01",
      "2024/03/01",
      " 2024-03-01",
      "2024-03-01 ",
      "2024-03-01t18:30",
      "2024-03-01 18",
      "2024-03-01 18:3",
      "2024-03-01 18:30:5",
      "2024-03-01 18:30:05.",
      "2024-03-01 18:30+02:00",
      "2024-03-01 18:30:05 +02:00",
      "2024-03-01 18:30:05+0200",
      "2024-03-01 18:30:05+02",
      "2024-03-01 18:30:05+24:00",
      "2024-02-30",
      "2023-02-29",
      "2024-13-01",
      "2024-00-10",
      "2024-03-00",
      "2024-03-01 24:00",
      "2024-03-01 18:60",
      "2024-03-01 18:30:60",
      "1709317800",
  };
  for (std::string_view in : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(parse_time_text(in), zero_time);
  }
  EXPECT_EQ(format_time(zero_time), "0001-01-01T00:00:00Z");
}

TEST(TimeFromInteger, SecondsUpToTenToTheTwelveThenMilliseconds) {
  struct test_case {
    std::int64_t in;
    std::string_view want;
  };
  // 10^12 itself still counts as seconds and lands in the year 33658, while one more is read as
  // milliseconds and lands in 2001. The rows around -62167219200 cross from year 0 to year -1,
  // where the sign comes before the four padded digits.
  const test_case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {1709317800, "2024-03-01T18:30:00Z"},
      {1'000'000'000'000, "33658-09-27T01:46:40Z"},
      {1'000'000'000'001, "2001-09-09T01:46:40.001Z"},
      {1'709'317'800'123, "2024-03-01T18:30:00.123Z"},
      {-62135596800, "0001-01-01T00:00:00Z"},
      {-62135596801, "0000-12-31T23:59:59Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {-62167219201, "-0001-12-31T23:59:59Z"},
      {-377673580801, "-9999-12-31T23:59:59Z"},
      {-377705116801, "-10000-12-31T23:59:59Z"},
      {-1'000'000'000'000, "-29719-04-05T22:13:20Z"},
      {-1'000'000'000'001, "1938-04-24T22:13:19.999Z"},
      {INT64_MAX, "292278994-08-17T07:12:55.807Z"},
      {INT64_MIN, "-292275055-05-16T16:47:04.192Z"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(format_time(time_from_integer(c.in)), c.want);
  }
}

TEST(ParseDecimal, SignAndDigitsOnlyWithinRange) {
  struct test_case {
    std::string_view in;
    bool ok;
    std::int64_t want;
  };
  // The same magnitude, 9223372036854775808, is accepted with a minus and refused without one.
  const test_case cases[] = {
      {"42", true, 42},
      {"+42", true, 42},
      {"-42", true, -42},
      {"00042", true, 42},
      {"-0", true, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"+-1", false, 0},
      {" 42", false, 0},
      {"42 ", false, 0},
      {"4.2", false, 0},
      {"1e3", false, 0},
      {"0x10", false, 0},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.in);
    // No accepted row wants 7, so finding it afterwards shows that a refused text left out
    // untouched.
    std::int64_t out = 7;
    EXPECT_EQ(parse_decimal(c.in, out), c.ok);
    EXPECT_EQ(out, c.ok ? c.want : 7);
  }
}

}  // namespace
}  // namespace storage
