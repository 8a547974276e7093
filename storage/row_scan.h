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
#include "storage/value_text.h"

namespace storage {

struct null_value {};
// The intermediate value of stage one. The bytes view a cell of the statement.
using scan_value =
    std::variant<null_value, std::int64_t, double, std::string_view, bool, point_in_time>;

// What a declared type (lower-cased, compared whole) makes stage one do with INTEGER and TEXT.
enum class declared_kind : std::uint8_t { plain, time, boolean };
[[nodiscard]] declared_kind kind_of_declared_type(std::string_view declared_type) noexcept;
// Stage one: the intermediate value of a cell, by its storage class and the kind of its
// column's declared type; cell.declared_type is not looked at.
[[nodiscard]] scan_value stage_one(const column_cell& cell, declared_kind kind);

// Stage two. Into an integer field: an integer as it is; bytes by parse_decimal; a float by
// parse_decimal of format_float (so only whole numbers below 10^6 in magnitude); a truth value, a
// point in time and null fail. Into a text field: an integer's decimal digits; bytes as they are;
// format_float of a float; "true" or "false"; format_time of a point in time; null fails.
// On failure the field is unchanged and the error (conversion_code) names the kinds, never the
// value, which may be a password.
[[nodiscard]] db_result<void> store(const scan_value& value, std::int64_t& field);
[[nodiscard]] db_result<void> store(const scan_value& value, std::string& field);

// Both stages for one column of the current row of `stmt`, with the column's declared type
// already classified.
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
