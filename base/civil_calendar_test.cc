/*
 * Checks the calendar conversions against known dates and over a long unbroken run of days, and
 * the floor division they rest on against both signs.
 */
#include "base/civil_calendar.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(CivilCalendar, MapsKnownDaysBothWays) {
  struct test_case {
    std::int64_t days;
    civil_date date;
  };
  // The rows around -719468 straddle the start of an era: 0000-03-01 is its first day and
  // 0000-02-29 the last day of the one before.
  const test_case cases[] = {
      {0, {1970, 1, 1}},         {-1, {1969, 12, 31}},      {11016, {2000, 2, 29}},
      {-719468, {0, 3, 1}},      {-719469, {0, 2, 29}},     {-719529, {-1, 12, 31}},
      {2932896, {9999, 12, 31}}, {-141427, {1582, 10, 15}},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.days);
    const civil_date got = civil_from_days(c.days);
    EXPECT_EQ(got.year, c.date.year);
    EXPECT_EQ(got.month, c.date.month);
    EXPECT_EQ(got.day, c.date.day);
    EXPECT_EQ(days_from_civil(c.date.year, c.date.month, c.date.day), c.days);
  }
}

TEST(CivilCalendar, EveryDayOfFourCenturiesRoundTripsInOrder) {
  // Starts one day early so that the first pass has a predecessor. The loop then covers 4 * 146097
  // = 584388 days, 1170-01-01 to 2769-12-31.
  civil_date previous = civil_from_days(-146097 * 2 - 1);
  for (std::int64_t d = -146097 * 2; d < 146097 * 2; ++d) {
    const civil_date date = civil_from_days(d);
    ASSERT_EQ(days_from_civil(date.year, date.month, date.day), d);
    ASSERT_LE(date.day, days_in_month(date.year, date.month));
    const bool next_day = date.day == previous.day + 1 && date.month == previous.month;
    const bool next_month =
        date.day == 1 && previous.day == days_in_month(previous.year, previous.month);
    ASSERT_TRUE(next_day || next_month) << d;
    previous = date;
  }
}

// Plain division would give -3 for -7 / 2; an exact quotient such as -8 / 2 must stay unadjusted.
TEST(FloorDiv, RoundsTowardsMinusInfinity) {
  EXPECT_EQ(floor_div(7, 2), 3);
  EXPECT_EQ(floor_div(-7, 2), -4);
  EXPECT_EQ(floor_div(-86400, seconds_per_day), -1);
  EXPECT_EQ(floor_div(-86401, seconds_per_day), -2);
  EXPECT_EQ(floor_div(7, -2), -4);
  EXPECT_EQ(floor_div(-8, 2), -4);
}

}  // namespace
}  // namespace base
