/*
 * Checks the two-stage conversion against real SQLite tables in scratch directories, so that
 * storage classes and declared types come from the database itself. one_value_table covers single
 * cells, scan_first_row covers one row with several fields, and scan_all_rows drives one
 * result_scanner over a whole result. Fields start with marker values, which lets a failing case
 * show that nothing was written.
 */
#include "storage/row_scan.h"

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/scratch_db.h"

namespace storage {
namespace {

using test_support::scratch_dir;

// One value stored in a one-column table of the given declared type, read back through both
// stages into a field.
class one_value_table {
 public:
  // A constructor has no result to return, so a failed open is recorded with ADD_FAILURE and conn_
  // stays empty.
  one_value_table() {
    auto opened = open_connection(dir_.file("data.db"));
    if (!opened) {
      ADD_FAILURE() << opened.error().message;
      return;
    }
    conn_ = std::move(*opened);
  }

  // Both strings are pasted into the SQL as source, so the quotes belong to the literal: '42' is
  // text, 42 is a number and x'3432' is a BLOB. An empty declared type creates a column without
  // one.
  template <class Field>
  db_result<void> scan(std::string_view declared, std::string_view literal, Field& field) {
    // The counter gives each call its own table (t1, t2 and so on), so that one database serves
    // all the cases.
    const std::string table = "t" + std::to_string(++tables_);
    auto made = exec_script(conn_.get(), "CREATE TABLE " + table + " (c " + std::string(declared) +
                                             "); INSERT INTO " + table + " VALUES (" +
                                             std::string(literal) + ");");
    if (!made) {
      ADD_FAILURE() << made.error().message;
      return made;
    }
    // Selecting the column itself matters: SQLite reports a declared type only for a result column
    // that comes straight from a table column, not for an expression.
    auto stmt = prepare(conn_.get(), "SELECT * FROM " + table);
    if (!stmt) {
      ADD_FAILURE() << stmt.error().message;
      return stmt.error();
    }
    // The scan reads the current row, so the statement has to stand on one first.
    auto stepped = step(stmt->get());
    if (!stepped || *stepped != SQLITE_ROW) {
      ADD_FAILURE() << "no row";
      return db_error{no_row_code, "no row"};
    }
    return scan_row(stmt->get(), field);
  }

 private:
  // Members are destroyed in reverse order, so conn_ goes before the directory that holds its
  // file.
  scratch_dir dir_;
  connection_ptr conn_;
  int tables_ = 0;
};

TEST(ScanRow, IntoIntegerFieldByStorageClassAndDeclaredType) {
  struct test_case {
    std::string_view declared;
    std::string_view literal;
    bool ok;
    std::int64_t want;
  };
  // The edges are deliberate. 9223372036854775808 is one past the largest 64-bit integer and
  // fails, while the smallest one passes. 999999.0 is formatted without an exponent and parses,
  // but 1000000.0 is not. x'3432' holds the bytes "42". The boolean and datetime rows show that a
  // stored integer is refused once its declared type has turned it into something else.
  const test_case cases[] = {
      {"INTEGER", "42", true, 42},
      {"INTEGER", "-9223372036854775808", true, INT64_MIN},
      {"TEXT", "'42'", true, 42},
      {"TEXT", "'+7'", true, 7},
      {"TEXT", "'-7'", true, -7},
      {"TEXT", "' 42'", false, 0},
      {"TEXT", "'4.2'", false, 0},
      {"TEXT", "''", false, 0},
      {"TEXT", "'abc'", false, 0},
      {"TEXT", "'9223372036854775808'", false, 0},
      {"REAL", "10.0", true, 10},
      {"REAL", "-3.0", true, -3},
      {"REAL", "999999.0", true, 999999},
      {"REAL", "1000000.0", false, 0},
      {"REAL", "2500000.0", false, 0},
      {"REAL", "0.5", false, 0},
      {"BLOB", "x'3432'", true, 42},
      {"BLOB", "x''", false, 0},
      {"boolean", "1", false, 0},
      {"datetime", "1709317800", false, 0},
      {"datetime", "'2024-03-01 18:30'", false, 0},
      {"INTEGER", "NULL", false, 0},
      {"", "NULL", false, 0},
  };
  one_value_table table;
  for (const test_case& c : cases) {
    SCOPED_TRACE(std::string(c.declared) + " " + std::string(c.literal));
    // No case expects 99, so finding it afterwards proves that the failed scan left the field
    // alone.
    std::int64_t field = 99;
    auto scanned = table.scan(c.declared, c.literal, field);
    EXPECT_EQ(scanned.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(field, c.want);
    } else {
      EXPECT_EQ(field, 99);
      EXPECT_EQ(scanned.error().code, conversion_code);
    }
  }
}

TEST(ScanRow, IntoTextFieldByStorageClassAndDeclaredType) {
  struct test_case {
    std::string_view declared;
    std::string_view literal;
    bool ok;
    std::string_view want;
  };
  // 1709317800 is read as seconds, but 1709317800123 lies above 10^12 and is read as milliseconds,
  // which leaves .123 in the result. -62167219201 is small enough in magnitude to be seconds and
  // falls one second before year 0. Text that cannot be read as a time, such as 'next week', does
  // not fail: it becomes the first moment of year 1. A time with an offset keeps that offset.
  const test_case cases[] = {
      {"INTEGER", "3", true, "3"},
      {"INTEGER", "-3", true, "-3"},
      {"TEXT", "''", true, ""},
      {"TEXT", "'Run'", true, "Run"},
      {"TEXT", "42", true, "42"},  // the column's affinity stored it as text
      {"REAL", "10.0", true, "10"},
      {"REAL", "2.5", true, "2.5"},
      {"REAL", "2500000.0", true, "2.5e+06"},
      {"REAL", "0.00001", true, "1e-05"},
      {"boolean", "1", true, "true"},
      {"BOOLEAN", "7", true, "true"},
      {"boolean", "0", true, "false"},
      {"boolean", "-5", true, "false"},
      {"bool", "1", true, "1"},  // compared whole: not a truth value
      {"boolean", "'yes'", true, "yes"},
      {"datetime", "'2024-03-01 18:30'", true, "2024-03-01T18:30:00Z"},
      {"DATETIME", "'2024-03-01T18:30:05.5+02:00'", true, "2024-03-01T18:30:05.5+02:00"},
      {"date", "'2024-03-01'", true, "2024-03-01T00:00:00Z"},
      {"timestamp", "'next week'", true, "0001-01-01T00:00:00Z"},
      {"datetime", "1709317800", true, "2024-03-01T18:30:00Z"},
      {"timestamp", "1709317800123", true, "2024-03-01T18:30:00.123Z"},
      {"datetime", "-62167219201", true, "-0001-12-31T23:59:59Z"},
      {"datetime", "1.5", true, "1.5"},  // a REAL is a float whatever the declared type
      {"text", "'2024-03-01 18:30'", true, "2024-03-01 18:30"},
      {"text", "'next week'", true, "next week"},
      {"datetime(6)", "'2024-03-01 18:30'", true, "2024-03-01 18:30"},
      {"BLOB", "x'616263'", true, "abc"},
      {"BLOB", "x''", true, ""},
      {"TEXT", "NULL", false, ""},
      {"datetime", "NULL", false, ""},
  };
  one_value_table table;
  for (const test_case& c : cases) {
    SCOPED_TRACE(std::string(c.declared) + " " + std::string(c.literal));
    // An empty string is a valid result for '' and x'', so the marker has to be some other text.
    std::string field = "unchanged";
    auto scanned = table.scan(c.declared, c.literal, field);
    EXPECT_EQ(scanned.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(field, c.want);
    } else {
      EXPECT_EQ(field, "unchanged");
    }
  }
}

// The current row of `select` on a fresh file laid out by `setup`, scanned into the fields.
template <class... Fields>
db_result<void> scan_first_row(std::string_view setup, std::string_view select, Fields&... fields) {
  // Locals are destroyed in reverse order: the statement first, then the connection, then the
  // directory.
  scratch_dir dir;
  auto conn = open_connection(dir.file("data.db"));
  if (!conn) {
    // Errors are handed back rather than recorded, so each caller has to tell a setup error from a
    // scan error by its code.
    return conn.error();
  }
  if (auto made = exec_script(conn->get(), setup); !made) {
    return made;
  }
  auto stmt = prepare(conn->get(), select);
  if (!stmt) {
    return stmt.error();
  }
  // Only an error stops here, so `setup` has to insert a row that `select` finds.
  auto stepped = step(stmt->get());
  if (!stepped) {
    return stepped.error();
  }
  return scan_row(stmt->get(), fields...);
}

TEST(ScanRow, ColumnCountMustEqualFieldCountBeforeAnythingIsFilled) {
  // The table has four columns, the last without a declared type, so SELECT * is one too wide for
  // three fields.
  constexpr std::string_view setup =
      "CREATE TABLE activities (id INTEGER PRIMARY KEY, name TEXT, points INTEGER, extra);"
      "INSERT INTO activities VALUES (1, 'Run', 10, 'x');";
  std::int64_t tid = -1;
  std::string name = "unchanged";
  std::int64_t points = -1;
  auto fewer_fields = scan_first_row(setup, "SELECT * FROM activities", tid, name, points);
  ASSERT_FALSE(fewer_fields);
  // A failed setup would satisfy the assertion above as well; the code shows that the column count
  // was the cause.
  EXPECT_EQ(fewer_fields.error().code, column_count_code);
  EXPECT_EQ(tid, -1);
  EXPECT_EQ(name, "unchanged");

  std::string more = "unchanged";
  // The opposite mismatch: two columns for three fields.
  auto more_fields = scan_first_row(setup, "SELECT id, name FROM activities", tid, name, more);
  ASSERT_FALSE(more_fields);
  EXPECT_EQ(more_fields.error().code, column_count_code);
  EXPECT_EQ(tid, -1);

  // The fields still hold their markers from the failed scans, so the values below can come only
  // from this one.
  auto exact = scan_first_row(setup, "SELECT id, name, points FROM activities", tid, name, points);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(tid, 1);
  EXPECT_EQ(name, "Run");
  EXPECT_EQ(points, 10);
}

TEST(ScanRow, StopsAtTheFirstColumnThatDoesNotConvertAndKeepsTheValueOutOfTheError) {
  // 'hunter2' does not look like a number, so SQLite keeps it as text even in the INTEGER column
  // uid.
  constexpr std::string_view setup =
      "CREATE TABLE users (name TEXT, password TEXT, uid INTEGER, role TEXT);"
      "INSERT INTO users VALUES ('ann', 'hunter2', 'hunter2', 'admin');";
  std::string name, password, role = "unchanged";
  std::int64_t uid = -1;
  // password read into an integer field: the second column fails, the first is filled.
  auto scanned = scan_first_row(setup, "SELECT name, password, uid, role FROM users", name, uid,
                                password, role);
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().code, conversion_code);
  EXPECT_EQ(name, "ann");
  EXPECT_EQ(uid, -1);
  // The role column would convert without trouble; its marker survives because the scan ended at
  // column 2.
  EXPECT_EQ(role, "unchanged");
  EXPECT_NE(scanned.error().message.find("column 2 (\"password\")"), std::string::npos)
      << scanned.error().message;
  EXPECT_EQ(scanned.error().message.find("hunter2"), std::string::npos) << scanned.error().message;
}

TEST(DeclaredKind, LowerCasedAndComparedWhole) {
  struct test_case {
    std::string_view declared;
    declared_kind want;
  };
  // A trailing space, a suffix or a length in parentheses is enough to make a type plain, because
  // no part of the name is matched on its own.
  const test_case cases[] = {
      {"date", declared_kind::time},
      {"DATE", declared_kind::time},
      {"DateTime", declared_kind::time},
      {"TIMESTAMP", declared_kind::time},
      {"boolean", declared_kind::boolean},
      {"BooLean", declared_kind::boolean},
      {"", declared_kind::plain},
      {"INTEGER", declared_kind::plain},
      {"bool", declared_kind::plain},
      {"date ", declared_kind::plain},
      {"datetimes", declared_kind::plain},
      {"datetime(6)", declared_kind::plain},
      {"time", declared_kind::plain},
      {"booleaN2", declared_kind::plain},
      {"D\xc3\xa4TE", declared_kind::plain},  // only ASCII letters are lower-cased
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.declared);
    EXPECT_EQ(kind_of_declared_type(c.declared), c.want);
  }
}

// Every row of `select` on a fresh file laid out by `setup`, scanned by one scanner into text
// fields and joined with "|"; a failure ends the list with "error: " and its message.
template <std::size_t Columns>
std::vector<std::string> scan_all_rows(std::string_view setup, std::string_view select) {
  scratch_dir dir;
  std::vector<std::string> out;
  auto conn = open_connection(dir.file("data.db"));
  if (!conn || !exec_script(conn->get(), setup)) {
    ADD_FAILURE() << "setup failed";
    return out;
  }
  auto stmt = prepare(conn->get(), select);
  if (!stmt) {
    ADD_FAILURE() << stmt.error().message;
    return out;
  }
  // The scanner lives outside the loop, so rows after the first are converted with the kinds
  // learned from the first.
  result_scanner scanner;
  for (;;) {
    auto stepped = step(stmt->get());
    // The end of the rows and a step error both end the list, so an early stop shows up as missing
    // entries when the caller compares.
    if (!stepped || *stepped != SQLITE_ROW) {
      break;
    }
    // Fresh strings for each row keep a value of the previous row from passing as a result of this
    // one.
    std::array<std::string, Columns> fields;
    // std::apply spreads the array into separate references, because scan_row takes one argument
    // per column.
    auto scanned =
        std::apply([&](auto&... f) { return scanner.scan_row(stmt->get(), f...); }, fields);
    if (!scanned) {
      out.push_back("error: " + scanned.error().message);
      break;
    }
    std::string joined;
    for (const std::string& f : fields) {
      joined += (joined.empty() ? "" : "|") + f;
    }
    out.push_back(joined);
  }
  return out;
}

TEST(ResultScanner, EveryRowConvertsByItsColumnsDeclaredTypes) {
  // The done column holds text in the first row and an integer in the second, yet both come out as
  // the same time: the kind is fixed per column, the storage class is read per cell. In the third
  // row 'soon' and 5 convert, and the NULL note fails.
  constexpr std::string_view setup =
      "CREATE TABLE history (uid INTEGER, done DATETIME, ok BOOLEAN, note TEXT);"
      "INSERT INTO history VALUES (1, '2024-03-01 18:30', 1, '2024-03-01 18:30');"
      "INSERT INTO history VALUES (2, 1709317800, 0, 'x');"
      "INSERT INTO history VALUES (3, 'soon', 5, NULL);";
  // The third row fails on its fourth column, named in the error, after the first three rows
  // were read by the same declared types.
  const std::vector<std::string> want = {
      "1|2024-03-01T18:30:00Z|true|2024-03-01 18:30",
      "2|2024-03-01T18:30:00Z|false|x",
      "error: column 4 (\"note\"): cannot store null into a text field",
  };
  EXPECT_EQ(scan_all_rows<4>(setup, "SELECT * FROM history ORDER BY uid"), want);
  // The same columns in another order take their own declared types.
  const std::vector<std::string> reordered = {
      "2024-03-01 18:30|true|2024-03-01T18:30:00Z|1",
      "x|false|2024-03-01T18:30:00Z|2",
      "error: column 1 (\"n\"): cannot store null into a text field",
  };
  // The alias changes only the name in the error, "n" instead of "note"; the declared type still
  // comes from the table column.
  EXPECT_EQ(scan_all_rows<4>(setup, "SELECT note AS n, ok, done, uid FROM history ORDER BY uid"),
            reordered);
}

TEST(ResultScanner, WideResultKeepsTheRulesPastItsKeptColumns) {
  // Twenty columns: the declared types of the last ones are looked up row by row.
  std::string create = "CREATE TABLE wide (";
  std::string insert_first = "INSERT INTO wide VALUES (";
  std::string insert_second = "INSERT INTO wide VALUES (";
  std::string want_first, want_second;
  // Types repeat every three columns, so indexes 16 to 19 are BOOLEAN, INTEGER, DATETIME and
  // BOOLEAN. Each kind therefore occurs beyond the 16 kept columns, and index 15, the last kept
  // one, is a DATETIME.
  for (int i = 0; i < 20; ++i) {
    const char* type = i % 3 == 0 ? "DATETIME" : i % 3 == 1 ? "BOOLEAN" : "INTEGER";
    const std::string sep = i == 0 ? "" : ", ";
    create += sep + "c" + std::to_string(i) + " " + type;
    insert_first += sep + "1709317800";
    insert_second += sep + "0";
    const std::string join = i == 0 ? "" : "|";
    // The same stored integer gives three different texts, so a column handled with the wrong kind
    // would show at once.
    want_first += join + (i % 3 == 0 ? "2024-03-01T18:30:00Z" : i % 3 == 1 ? "true" : "1709317800");
    // The second row holds zeros, which turn into 1970, false and 0; this checks that the later
    // columns are still converted correctly after the first row.
    want_second += join + (i % 3 == 0 ? "1970-01-01T00:00:00Z" : i % 3 == 1 ? "false" : "0");
  }
  const std::string setup = create + "); " + insert_first + "); " + insert_second + ");";
  // Ordering by rowid returns the rows as they were inserted, which the comparison relies on.
  EXPECT_EQ(scan_all_rows<20>(setup, "SELECT * FROM wide ORDER BY rowid"),
            (std::vector<std::string>{want_first, want_second}));
}

}  // namespace
}  // namespace storage
