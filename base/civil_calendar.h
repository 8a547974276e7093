#pragma once

// The proleptic Gregorian calendar as day counts since 1970-01-01 (H. Hinnant's algorithms),
// exact for every date whose day count fits an int64 without overflowing the year arithmetic.

#include <cstdint>

namespace base {

inline constexpr std::int64_t seconds_per_day = 86400;

// a / b rounded towards minus infinity, for b != 0: the day of a negative second count is the
// one before the epoch, not the epoch itself.
[[nodiscard]] constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

struct civil_date {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
};

// The date `days` days after 1970-01-01 (before it, when negative).
[[nodiscard]] civil_date civil_from_days(std::int64_t days);

// The day count of a date; `month` is 1..12 and `day` 1..31 (not checked against the month).
[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

[[nodiscard]] constexpr bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// 28..31 for `month` 1..12 of `year`.
[[nodiscard]] unsigned days_in_month(std::int64_t year, unsigned month);

}  // namespace base
