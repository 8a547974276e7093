#pragma once

// The rules a chore sent to POST /household/chores must keep before anything is looked up in the
// database: the repeat, its interval or weekdays, the way it is assigned and the calendar day it
// starts. Whether the activity and the users exist is the store's to find out (chore_store.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "household/records.h"

namespace household {

// The longest interval of a rule repeating every N days: ten years.
inline constexpr std::int64_t max_every = 3660;

// Why `rule` makes no sense, as the message of a 400 reply; nothing when it does. `since` must
// be filled (the handler puts today's day in when the body left it out).
[[nodiscard]] std::optional<std::string> rule_error(const chore& rule);

// Whether the rule is what an activity without a row has (no repeat, anyone): storing it removes
// the row.
[[nodiscard]] bool is_default_rule(const chore& rule);

// Whether `text` is a calendar day written YYYY-MM-DD (year 0001 to 9999, the day within its
// month, February 29 in leap years only).
[[nodiscard]] bool is_calendar_day(std::string_view text);

// The UTC calendar day of a count of seconds since 1970-01-01 00:00:00 UTC, as YYYY-MM-DD.
[[nodiscard]] std::string utc_day(std::int64_t unix_seconds);

}  // namespace household
