#include "storage/row_scan.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <variant>

#include "base/text.h"

namespace storage {
namespace {

// The kind of an intermediate value as a conversion error names it.
std::string_view kind_name(const scan_value& value) {
  // The returned views refer to string literals, so they stay valid after the visited value is
  // gone.
  return std::visit(
      [](const auto& v) -> std::string_view {
        using kind = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<kind, null_value>) {
          return "null";
        } else if constexpr (std::is_same_v<kind, std::int64_t>) {
          return "an integer";
        } else if constexpr (std::is_same_v<kind, double>) {
          return "a floating-point number";
        } else if constexpr (std::is_same_v<kind, std::string_view>) {
          return "text";
        } else if constexpr (std::is_same_v<kind, bool>) {
          return "a truth value";
        } else {
          // A type added to scan_value stops compilation here until it gets a branch of its own.
          static_assert(std::is_same_v<kind, point_in_time>, "every kind has a name");
          return "a point in time";
        }
      },
      value);
}

db_error cannot_store(const scan_value& value, std::string_view field_kind) {
  return db_error{conversion_code, "cannot store " + std::string(kind_name(value)) + " into " +
                                       std::string(field_kind)};
}

// Allocated to the size when the field must grow: assign() would double the capacity it grows
// from, 15 to 30 bytes for a name of 18, in every row of a list.
void assign_text(std::string_view text, std::string& field) {
  if (text.size() > field.capacity()) {
    field = std::string(text);
  } else {
    field.assign(text.data(), text.size());
  }
}

// The usual cells, stored as stage one and store() would store them: an INTEGER of a plain
// column into an integer field, a TEXT of a plain column into a text field. False for any other.
bool store_directly(const column_cell& cell, declared_kind kind, std::int64_t& field) {
  if (kind != declared_kind::plain || cell.kind != storage_class::integer) {
    return false;
  }
  field = cell.integer;
  return true;
}

bool store_directly(const column_cell& cell, declared_kind kind, std::string& field) {
  if (kind != declared_kind::plain || cell.kind != storage_class::text) {
    return false;
  }
  assign_text(cell.bytes, field);
  return true;
}

template <class Field>
db_result<void> scan_column_into(sqlite3_stmt* stmt, int column, declared_kind kind, Field& field) {
  const column_cell cell = read_cell_value(stmt, column);
  if (store_directly(cell, kind, field)) {
    return {};  // a row of a list takes this way for nearly every cell, at a fraction of the cost
  }
  auto stored = store(stage_one(cell, kind), field);
  if (!stored) {
    // The name is looked up only for the error text. error() gives a copy, so the named error is
    // built anew.
    return db_error{stored.error().code, "column " + std::to_string(column + 1) + " (\"" +
                                             std::string(column_name(stmt, column)) +
                                             "\"): " + stored.error().message};
  }
  return stored;
}

}  // namespace

declared_kind kind_of_declared_type(std::string_view declared_type) noexcept {
  using base::equal_ignoring_ascii_case;
  if (equal_ignoring_ascii_case(declared_type, "date") ||
      equal_ignoring_ascii_case(declared_type, "datetime") ||
      equal_ignoring_ascii_case(declared_type, "timestamp")) {
    return declared_kind::time;
  }
  if (equal_ignoring_ascii_case(declared_type, "boolean")) {
    return declared_kind::boolean;
  }
  return declared_kind::plain;
}

scan_value stage_one(const column_cell& cell, declared_kind kind) {
  const bool is_time = kind == declared_kind::time;
  switch (cell.kind) {
    case storage_class::integer:
      if (is_time) {
        return time_from_integer(cell.integer);
      }
      // Any positive integer is true, so 7 gives true while 0 and -5 give false.
      if (kind == declared_kind::boolean) {
        return cell.integer > 0;
      }
      return cell.integer;
    // The declared kind is ignored for REAL, so 1.5 in a datetime column stays 1.5.
    case storage_class::real:
      return cell.real;
    case storage_class::text:
      // Only the time kind changes text; 'yes' in a boolean column stays the bytes "yes".
      if (is_time) {
        return parse_time_text(cell.bytes);
      }
      return cell.bytes;
    case storage_class::blob:
      return cell.bytes;
    case storage_class::null:
      break;
  }
  return null_value{};
}

db_result<void> store(const scan_value& value, std::int64_t& field) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    field = *integer;
    return {};
  }
  // Parsing goes into a local so that a failed parse cannot disturb the field.
  std::int64_t parsed = 0;
  if (const auto* text = std::get_if<std::string_view>(&value)) {
    if (!parse_decimal(*text, parsed)) {
      return db_error{conversion_code,
                      "cannot store text into an integer field: not a whole decimal number in "
                      "the 64-bit range"};
    }
    field = parsed;
    return {};
  }
  if (const auto* real = std::get_if<double>(&value)) {
    // Through its shortest text, as a text would be: 10.0 is "10", but 2500000.0 is "2.5e+06".
    if (!parse_decimal(format_float(*real), parsed)) {
      return db_error{conversion_code,
                      "cannot store a floating-point number into an integer field: its shortest "
                      "form is not a whole decimal number"};
    }
    field = parsed;
    return {};
  }
  // Null, truth values and points in time end up here.
  return cannot_store(value, "an integer field");
}

db_result<void> store(const scan_value& value, std::string& field) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    field = std::to_string(*integer);
  } else if (const auto* text = std::get_if<std::string_view>(&value)) {
    assign_text(*text, field);
  } else if (const auto* real = std::get_if<double>(&value)) {
    field = format_float(*real);
  } else if (const auto* truth = std::get_if<bool>(&value)) {
    field = *truth ? "true" : "false";
  } else if (const auto* time = std::get_if<point_in_time>(&value)) {
    field = format_time(*time);
  } else {
    return cannot_store(value, "a text field");
  }
  return {};
}

db_result<void> scan_column(sqlite3_stmt* stmt, int column, declared_kind kind,
                            std::int64_t& field) {
  return scan_column_into(stmt, column, kind, field);
}

db_result<void> scan_column(sqlite3_stmt* stmt, int column, declared_kind kind,
                            std::string& field) {
  return scan_column_into(stmt, column, kind, field);
}

// ---- result_scanner

void result_scanner::learn(sqlite3_stmt* stmt, int columns) noexcept {
  // The cap keeps the loop inside kinds_; with 20 columns, indexes 0 to 15 are classified here.
  const auto kept = std::min(static_cast<std::size_t>(columns), kept_columns);
  for (std::size_t i = 0; i < kept; ++i) {
    kinds_[i] = kind_of_declared_type(column_declared_type(stmt, static_cast<int>(i)));
  }
  known_ = true;
}

// Needs learn to have run: before that, the array reads as plain for every kept column. The kinds
// belong to the statement first scanned, so a scanner must not move on to a statement with other
// columns.
declared_kind result_scanner::kind_at(sqlite3_stmt* stmt, int column) const noexcept {
  if (static_cast<std::size_t>(column) < kept_columns) {
    return kinds_[static_cast<std::size_t>(column)];
  }
  return kind_of_declared_type(column_declared_type(stmt, column));
}

}  // namespace storage
