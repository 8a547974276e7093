/*
 * Converts between text and values: date texts and integers become points in time, points in time
 * and doubles become text, and decimal text becomes a 64-bit integer. Time parsing walks the text
 * once with a shared position that two small readers advance only on success, checks the field
 * ranges at the end and subtracts the offset to reach UTC. Formatting adds the offset back, so a
 * parsed time is written with its own local clock. No state outlives a call.
 */
#include "storage/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/civil_calendar.h"
#include "base/text.h"

namespace storage {
namespace {

using base::civil_date;
using base::civil_from_days;
using base::days_from_civil;
using base::days_in_month;
using base::floor_div;
using base::seconds_per_day;

constexpr std::int64_t millisecond_threshold = 1'000'000'000'000;  // 10^12

// Reads exactly `count` digits at `pos`, advancing it.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, unsigned& out) {
  // Needs pos <= text.size(), or the unsigned subtraction would wrap. Both pos and out are left as
  // they were when this function fails.
  if (text.size() - pos < count) {
    return false;
  }
  unsigned value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (!base::is_digit(c)) {
      return false;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool read_char(std::string_view text, std::size_t& pos, char want) {
  if (pos < text.size() && text[pos] == want) {
    ++pos;
    return true;
  }
  return false;
}

// The forms, tried in order, differ in where they end, so one pass that stops at the first point
// where the text may end finds the same fit as trying them one by one.
bool parse_time_forms(std::string_view text, point_in_time& out) {
  std::size_t pos = 0;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  std::int32_t offset = 0;
  if (!read_digits(text, pos, 4, year) || !read_char(text, pos, '-') ||
      !read_digits(text, pos, 2, month) || !read_char(text, pos, '-') ||
      !read_digits(text, pos, 2, day)) {
    return false;
  }
  if (pos != text.size()) {
    if (!read_char(text, pos, ' ') && !read_char(text, pos, 'T')) {
      return false;
    }
    if (!read_digits(text, pos, 2, hour) || !read_char(text, pos, ':') ||
        !read_digits(text, pos, 2, minute)) {
      return false;
    }
    // An offset is reached only after seconds: in "18:30+02:00" the plus stands where a colon is
    // wanted, and the text is refused.
    if (pos != text.size()) {
      if (!read_char(text, pos, ':') || !read_digits(text, pos, 2, second)) {
        return false;
      }
      if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        std::size_t digits = 0;
        // Weight of the next fraction digit in nanoseconds: for ".25", 2 * 100000000 + 5 *
        // 10000000 gives 250000000. Digits past the ninth are consumed but add nothing, so the
        // fraction is cut, not rounded.
        std::uint32_t scale = 100'000'000;
        while (pos < text.size() && base::is_digit(text[pos])) {
          if (digits < 9) {
            nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;
            scale /= 10;
          }
          ++digits;
          ++pos;
        }
        if (digits == 0) {
          return false;
        }
      }
      if (pos != text.size()) {
        const char sign = text[pos];
        if (sign != '+' && sign != '-') {
          return false;
        }
        ++pos;
        unsigned offset_hours = 0, offset_minutes = 0;
        if (!read_digits(text, pos, 2, offset_hours) || !read_char(text, pos, ':') ||
            !read_digits(text, pos, 2, offset_minutes) || pos != text.size()) {
          return false;
        }
        if (offset_hours > 23 || offset_minutes > 59) {
          return false;
        }
        offset = static_cast<std::int32_t>(offset_hours * 3600 + offset_minutes * 60);
        if (sign == '-') {
          offset = -offset;
        }
      }
    }
  }
  // The order matters: month is checked before days_in_month is asked about it. The fields are
  // unsigned, so only the upper bounds and a zero month or day need a test.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  // The fields give the local clock, which runs ahead of UTC by the offset: 02:00 at +02:00 on
  // 1970-01-01 is 7200 - 7200 = 0.
  const std::int64_t local =
      days_from_civil(year, month, day) * seconds_per_day + hour * 3600 + minute * 60 + second;
  out = point_in_time{local - offset, nanos, offset};
  return true;
}

}  // namespace

point_in_time parse_time_text(std::string_view text) {
  if (!text.empty() && text.back() == 'Z') {
    text.remove_suffix(1);
  }
  point_in_time out;
  if (!parse_time_forms(text, out)) {
    // The date 0001-01-01 parses to this same value, so a caller can't tell it from a text that
    // fit nothing.
    return zero_time;
  }
  return out;
}

point_in_time time_from_integer(std::int64_t value) {
  if (value > millisecond_threshold || value < -millisecond_threshold) {
    // Floor division rounds toward minus infinity, which keeps the remainder from going negative:
    // -1000000000001 becomes -1000000001 seconds and 999 milliseconds.
    const std::int64_t seconds = floor_div(value, 1000);
    const auto millis = static_cast<std::uint32_t>(value - seconds * 1000);
    return point_in_time{seconds, millis * 1'000'000, 0};
  }
  return point_in_time{value, 0, 0};
}

std::string format_time(const point_in_time& t) {
  const std::int64_t local = t.unix_seconds + t.offset_seconds;
  // Floored too, so a time before 1970 still gets a time of day from 0 to 86399: -1 is day -1 and
  // second 86399, written 23:59:59.
  const std::int64_t days = floor_div(local, seconds_per_day);
  const std::int64_t of_day = local - days * seconds_per_day;
  const civil_date date = civil_from_days(days);
  char buffer[96];
  // The sign stands before four digits: "-0001", not printf's "-001", which pads the sign too.
  const bool before_year_zero = date.year < 0;
  const auto year_digits =
      static_cast<unsigned long long>(before_year_zero ? -date.year : date.year);
  int n = std::snprintf(buffer, sizeof buffer, "%s%04llu-%02u-%02uT%02d:%02d:%02d",
                        before_year_zero ? "-" : "", year_digits, date.month, date.day,
                        static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60),
                        static_cast<int>(of_day % 60));
  std::string out(buffer, static_cast<std::size_t>(n));
  // A zero fraction has to be skipped here, since stripping its zeros would leave a lone point.
  // Otherwise the loop stops at a non-zero digit: ".500000000" becomes ".5".
  if (t.nanos != 0) {
    char fraction[16];
    n = std::snprintf(fraction, sizeof fraction, ".%09u", static_cast<unsigned>(t.nanos));
    std::string_view digits(fraction, static_cast<std::size_t>(n));
    while (digits.back() == '0') {
      digits.remove_suffix(1);
    }
    out += digits;
  }
  if (t.offset_seconds == 0) {
    out += 'Z';
  } else {
    const std::int32_t magnitude = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
    n = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", t.offset_seconds < 0 ? '-' : '+',
                      static_cast<int>(magnitude / 3600), static_cast<int>(magnitude / 60 % 60));
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string format_float(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "+Inf" : "-Inf";
  }
  // Scientific form gives the shortest digits that read back to the same double, and the
  // decimal exponent; the layout is then ours.
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  // 2500000 arrives as "2.5e+06": the digits become "25" and the exponent 6, with the point
  // implied after the first digit.
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') {
      digits += c;
    }
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars accepts a minus but not a plus; left in place, the plus would make it fail and
  // leave exponent at 0.
  if (!exp_text.empty() && exp_text.front() == '+') {
    exp_text.remove_prefix(1);
  }
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  if (exponent < -4 || exponent > 5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    char exp_buffer[16];
    const int n = std::snprintf(exp_buffer, sizeof exp_buffer, "e%c%02d", exponent < 0 ? '-' : '+',
                                exponent < 0 ? -exponent : exponent);
    out.append(exp_buffer, static_cast<std::size_t>(n));
    return out;
  }
  // For 0.000123 the digits are "123" and the exponent is -4, so three zeros go between the point
  // and the digits.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  // Count of digits before the point. 100000 has the digit "1" and exponent 5, so five zeros fill
  // up six places; 123456.7 has seven digits, and the seventh goes after the point.
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
  } else {
    out.append(digits, 0, whole);
    out += '.';
    out.append(digits, whole);
  }
  return out;
}

bool parse_decimal(std::string_view text, std::int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return false;
  }
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX);
  std::uint64_t value = 0;
  for (char c : text) {
    if (!base::is_digit(c)) {
      return false;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value never passes limit. For a positive number at
    // 922337203685477580, a next digit 7 gives the bound 922337203685477580 and fits; 8 gives
    // 922337203685477579 and is refused.
    if (value > (limit - digit) / 10) {
      return false;
    }
    value = value * 10 + digit;
  }
  // Two's complement: the magnitude 2^63 negates to INT64_MIN.
  out = negative ? static_cast<std::int64_t>(~value + 1) : static_cast<std::int64_t>(value);
  return true;
}

}  // namespace storage
