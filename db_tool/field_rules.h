#pragma once

// The rules the database tool holds every value to before it stores it, one set for the tool and
// the page: names the page can show and send back, whole numbers of points that JavaScript holds
// exactly, the documented roles, passwords that are not blank; and the counted nouns of the
// tool's messages. `field_rule_table` states them in words; the README shows the same table.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db_tool/db_access.h"

namespace db_tool {

// Names of users and activities: at most this many characters (Unicode code points).
inline constexpr std::size_t max_name_length = 64;
// Points: within plus or minus 2^53 - 1 (JavaScript's Number.MAX_SAFE_INTEGER).
inline constexpr std::int64_t max_points = 9007199254740991;
// Passwords: at least this many characters (code points, not bytes).
inline constexpr std::size_t min_password_length = 8;
// The roles a user may have; the page shows the role.
inline constexpr std::string_view roles[] = {"admin", "member"};

struct field_rule {
  std::string_view field;
  std::string_view rule;
};
inline constexpr field_rule field_rule_table[] = {
    {"user name, activity name",
     "1 to 64 characters (Unicode code points) of valid UTF-8; no control, format (zero-width, "
     "direction), line or paragraph separator character (Unicode categories Cc, Cf, Zl, Zp); no "
     "blank at either end (what JavaScript's trim() removes)"},
    {"points",
     "a whole number from -9007199254740991 to 9007199254740991 (2^53 - 1, what JavaScript holds "
     "exactly)"},
    {"password", "at least 8 characters (code points), not all blanks"},
    {"role", "admin or member"},
};

// Not empty, valid UTF-8, at most max_name_length characters, none of Cc, Cf, Zl, Zp, no blank
// at either end. `what` names the thing in the message ("user name").
[[nodiscard]] result<void> check_name(std::string_view what, std::string_view name);

[[nodiscard]] result<void> check_role(std::string_view role);

// At least min_password_length characters (bytes when it is not valid UTF-8), not all blanks.
[[nodiscard]] result<void> check_password(std::string_view password);

// Within plus or minus max_points.
[[nodiscard]] result<void> check_points(std::int64_t points);

// Parses a whole decimal number ("-5", "12"); nothing for anything else.
[[nodiscard]] std::optional<std::int64_t> parse_points(std::string_view text);

// "1 point", "2 points", "-1 point": the count with the word in the form it needs.
[[nodiscard]] std::string count_of(std::int64_t n, std::string_view one, std::string_view many);

// The code points of `text`, or the offset of the first byte that is not valid UTF-8.
struct decoded_text {
  std::u32string code_points;
  std::optional<std::size_t> bad_offset;
};
[[nodiscard]] decoded_text decode_utf8(std::string_view text);

}  // namespace db_tool
