/*
 * Turns a time into an HTTP date with integer arithmetic alone. format_http_date splits the
 * seconds into whole days and a rest within the day, derives the civil date and the weekday from
 * the days, and prints them. current_http_date keeps its last text in thread-local storage, so
 * threads share no state.
 */
#include "host/http_date.h"

#include <cstdint>
#include <cstdio>

namespace host {
namespace {

// Starts at Thursday because day 0, 1970-01-01, was one.
constexpr const char* day_names[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct civil_date {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's algorithm).
civil_date civil_from_days(std::int64_t z) {
  // Counts from 0000-03-01 instead, which makes a leap day the last day of its year.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// Rounds down where / rounds toward zero: second -1 gives day -1 and a rest of 86399, that is
// 23:59:59 on 1969-12-31.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

std::string format_http_date(std::time_t t) {
  const std::int64_t secs = t;
  const std::int64_t days = floor_div(secs, 86400);
  const std::int64_t rem = secs - days * 86400;
  const civil_date date = civil_from_days(days);
  const auto weekday = static_cast<unsigned>(((days % 7) + 7) % 7);
  char out[64];
  int n = std::snprintf(out, sizeof out, "%s, %02u %s %04lld %02d:%02d:%02d GMT",
                        day_names[weekday], date.day, month_names[date.month - 1],
                        static_cast<long long>(date.year), static_cast<int>(rem / 3600),
                        static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
  return std::string(out, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string_view current_http_date() {
  thread_local std::time_t cached_second = -1;
  thread_local std::string cached_text;
  const std::time_t now = std::time(nullptr);
  // The returned view points into cached_text, so refilling it here ends views handed out earlier
  // on this thread.
  if (now != cached_second) {
    cached_text = format_http_date(now);
    cached_second = now;
  }
  return cached_text;
}

}  // namespace host
