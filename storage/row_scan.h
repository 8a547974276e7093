#pragma once

// Turning the current row of a statement into record fields, in two stages.
//
// Stage one reads a column by its storage class and its declared type (lower-cased, compared
// whole) into an intermediate value: INTEGER of a "date", "datetime" or "timestamp" column is a
// point in time (seconds since 1970, or milliseconds when above 10^12 or below -10^12); INTEGER
// of a "boolean" column is a truth value (true above 0); other INTEGER is the integer; REAL is the
// floating-point number; TEXT of a date column is a point in time parsed by parse_time_text;
// other TEXT and every BLOB are bytes; NULL is null.
//
// Stage two stores the intermediate value into an integer or a text field, or fails; see store().

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "storage/sqlite.h"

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
[[nodiscard]] std::string format_time(const point_in_time& t);

// The shortest text that reads back to `value`: plain digits when the decimal exponent lies in
// [-4, 5] ("100000", "0.0001", "2.5"), else a mantissa, "e", a sign and at least two exponent
// digits ("1e+06", "2.5e+06", "1e-05"). Infinities are "+Inf" and "-Inf", NaN is "NaN".
[[nodiscard]] std::string format_float(double value);

// An optional sign (+ or -) and decimal digits only, within the signed 64-bit range.
[[nodiscard]] bool parse_decimal(std::string_view text, std::int64_t& out);

struct null_value {};
// The intermediate value of stage one. The bytes view a cell of the statement.
using scan_value =
    std::variant<null_value, std::int64_t, double, std::string_view, bool, point_in_time>;

[[nodiscard]] scan_value stage_one(const column_cell& cell);

// What a declared type (lower-cased, compared whole) makes stage one do with INTEGER and TEXT.
enum class declared_kind : std::uint8_t { plain, time, boolean };
[[nodiscard]] declared_kind kind_of_declared_type(std::string_view declared_type) noexcept;
// Stage one with the declared type already classified; cell.declared_type is not looked at.
[[nodiscard]] scan_value stage_one(const column_cell& cell, declared_kind kind);

// Stage two. Into an integer field: an integer as it is; bytes by parse_decimal; a float by
// parse_decimal of format_float (so only whole numbers below 10^6 in magnitude); a truth value, a
// point in time and null fail. Into a text field: an integer's decimal digits; bytes as they are;
// format_float of a float; "true" or "false"; format_time of a point in time; null fails.
// On failure the field is unchanged and the error (conversion_code) names the kinds, never the
// value, which may be a password.
[[nodiscard]] db_result<void> store(const scan_value& value, std::int64_t& field);
[[nodiscard]] db_result<void> store(const scan_value& value, std::string& field);

// Both stages for one column of the current row of `stmt`.
[[nodiscard]] db_result<void> scan_column(sqlite3_stmt* stmt, int column, std::int64_t& field);
[[nodiscard]] db_result<void> scan_column(sqlite3_stmt* stmt, int column, std::string& field);

// Both stages with the column's declared type already classified.
[[nodiscard]] db_result<void> scan_column(sqlite3_stmt* stmt, int column, declared_kind kind,
                                          std::int64_t& field);
[[nodiscard]] db_result<void> scan_column(sqlite3_stmt* stmt, int column, declared_kind kind,
                                          std::string& field);

// The scans of one result set. The declared types of its columns are looked up and classified at
// its first scan and kept for the rows after it: they belong to the prepared statement and do not
// change while it runs.
class result_scanner {
 public:
  // Fills `fields` from the current row, one per column in order. A row with another number of
  // columns fails (column_count_code) before any field is filled; otherwise the first column that
  // does not convert ends the scan, with the fields before it already filled.
  template <class... Fields>
  [[nodiscard]] db_result<void> scan_row(sqlite3_stmt* stmt, Fields&... fields) {
    constexpr int wanted = static_cast<int>(sizeof...(Fields));
    const int columns = column_count(stmt);
    if (columns != wanted) {
      return db_error{column_count_code, "scan: the row has " + std::to_string(columns) +
                                             " columns for " + std::to_string(wanted) + " fields"};
    }
    const connection_hold hold(stmt);  // one lock for the row, not two or three per cell
    if (!known_) {
      learn(stmt, columns);
    }
    db_result<void> outcome;
    int column = 0;
    // The fold stops at the first failure: && does not evaluate its right side after a false.
    (void)((outcome = scan_one(stmt, column++, fields), outcome.has_value()) && ...);
    return outcome;
  }

 private:
  // Results wider than this (none of ours) look the declared type up per row instead.
  static constexpr std::size_t kept_columns = 16;

  void learn(sqlite3_stmt* stmt, int columns) noexcept;
  [[nodiscard]] declared_kind kind_at(sqlite3_stmt* stmt, int column) const noexcept;
  template <class Field>
  [[nodiscard]] db_result<void> scan_one(sqlite3_stmt* stmt, int column, Field& field) const {
    return scan_column(stmt, column, kind_at(stmt, column), field);
  }

  std::array<declared_kind, kept_columns> kinds_{};
  bool known_ = false;
};

// Fills `fields` from the current row by the rules of result_scanner::scan_row, for a single row.
template <class... Fields>
[[nodiscard]] db_result<void> scan_row(sqlite3_stmt* stmt, Fields&... fields) {
  return result_scanner().scan_row(stmt, fields...);
}

}  // namespace storage
