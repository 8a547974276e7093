#pragma once

// The text forms of the values a row conversion reads and writes: points in time (parsed from a
// date column's text, made from its integer, written as RFC 3339), floating-point numbers in
// their shortest form, and whole decimal numbers. Pure functions of their arguments.

#include <cstdint>
#include <string>
#include <string_view>

namespace storage {

// A point in time with the zone offset it was written with. `unix_seconds` counts the instant in
// UTC; the offset only chooses how it is written back.
struct point_in_time {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanos = 0;          // 0 to 999999999
  std::int32_t offset_seconds = 0;  // east of UTC; 0 is written as Z
  friend bool operator==(const point_in_time&, const point_in_time&) = default;
};

// 0001-01-01T00:00:00Z, what a date text that fits no form becomes.
inline constexpr point_in_time zero_time{-62135596800, 0, 0};

// Parses a date or time text: one trailing "Z" is dropped, then the forms
//   YYYY-MM-DD HH:MM:SS[.F]±HH:MM, YYYY-MM-DD HH:MM:SS[.F], YYYY-MM-DD HH:MM, YYYY-MM-DD
// are tried in this order, each with a space or a "T" between date and time. .F is a point or
// a comma and one or more digits, of which the first nine count. Without an offset the text is
// UTC. A field out of its range (month 13, 30 February, hour 24, an offset of 24 hours) does not
// fit. Whatever fits no form is zero_time, which is not a failure.
[[nodiscard]] point_in_time parse_time_text(std::string_view text);

// Seconds since 1970-01-01 UTC, or milliseconds when the number is above 10^12 or below -10^12.
[[nodiscard]] point_in_time time_from_integer(std::int64_t value);

// RFC 3339 with up to nine fraction digits, trailing zeros dropped (no point when the fraction is
// zero), then "Z" or the offset as ±HH:MM: "2024-03-01T18:30:00Z", "2024-03-01T18:30:00.5+02:00".
// The year has at least four digits, after a minus sign for a year before 0 ("-0001-12-31").
[[nodiscard]] std::string format_time(const point_in_time& t);

// The shortest text that reads back to `value`: plain digits when the decimal exponent lies in
// [-4, 5] ("100000", "0.0001", "2.5"), else a mantissa, "e", a sign and at least two exponent
// digits ("1e+06", "2.5e+06", "1e-05"). Infinities are "+Inf" and "-Inf", NaN is "NaN".
[[nodiscard]] std::string format_float(double value);

// An optional sign (+ or -) and decimal digits only, within the signed 64-bit range.
[[nodiscard]] bool parse_decimal(std::string_view text, std::int64_t& out);

}  // namespace storage
