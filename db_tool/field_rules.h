#pragma once

// The rules the database tool holds every value to before it stores it: names that the page can
// send back, the documented roles, a minimum password length, whole numbers; and the counted
// nouns of its messages.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db_tool/db_access.h"

namespace db_tool {

// Not empty, valid UTF-8, no control characters or line separators, no blank (of any kind the
// page's trimming removes) at either end. `what` names the thing in the message ("user name").
[[nodiscard]] result<void> check_name(std::string_view what, std::string_view name);

// The roles a user may have; the page shows the role, nothing grants rights by it yet.
inline constexpr std::string_view roles[] = {"admin", "member"};
[[nodiscard]] result<void> check_role(std::string_view role);

// Passwords have at least this many characters (code points, not bytes).
inline constexpr std::size_t min_password_length = 8;
[[nodiscard]] result<void> check_password(std::string_view password);

// Parses a whole decimal number ("-5", "12"); nothing for anything else.
[[nodiscard]] std::optional<std::int64_t> parse_points(std::string_view text);

// "1 point", "2 points", "-1 point": the count with the word in the form it needs.
[[nodiscard]] std::string count_of(std::int64_t n, std::string_view one, std::string_view many);

}  // namespace db_tool
