#pragma once

// Each activity's repeat rule and who it falls to, in the household tables (household_schema.sql):
// household_chores holds one row per activity that repeats or is assigned, household_turns the
// order of turns of one assigned in turns. An activity without a row does not repeat and falls to
// anyone. The file must be at schema version 2.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db_tool/db_access.h"

namespace db_tool {

inline constexpr std::int64_t max_every_days = 3660;

// A change of an activity's rule as the command line gives it; what is not given stays as it is
// (for an activity without a rule: no repeat, anyone).
struct chore_change {
  // The repeat: "none", "days" (every `every` days after the last completion) or "weekdays" (on
  // the days of `weekdays`, bit 0 Monday ... bit 6 Sunday).
  std::optional<std::string> repeat;
  std::int64_t every = 0;
  std::int64_t weekdays = 0;
  // Who it falls to: "anyone", "member" (the user named `member`) or "turns" (the users named
  // in `turns`, in this order).
  std::optional<std::string> assign;
  std::string member;
  std::vector<std::string> turns;
};

// An activity's rule as stored, with the names of the users it names.
struct chore_listing {
  std::int64_t tid = 0;
  std::string activity;
  std::string repeat = "none";
  std::int64_t every = 0;
  std::int64_t weekdays = 0;
  std::string assign = "anyone";
  std::optional<std::int64_t> assignee;
  std::vector<std::int64_t> turns;
  std::vector<std::string> names;  // of the assignee or of the turns, in order ("uid 7" if gone)
  std::string since;               // the local day the repeat was last set, YYYY-MM-DD
};

// Applies `change` to the rule of activity `tid` and gives the rule now. `today` (YYYY-MM-DD)
// becomes the rule's `since` when the repeat is set or changed; a change of who it falls to
// keeps it. A rule of no repeat that falls to anyone is the absence of a rule: its row goes.
// Refused, changing nothing: an unknown activity, every outside 1..max_every_days, no weekday,
// an unknown user (named exactly), an empty turn list or one naming a user twice.
[[nodiscard]] result<chore_listing> set_chore(const std::filesystem::path& path, std::int64_t tid,
                                              const chore_change& change, std::string_view today);

// The activities that have a rule, by number.
[[nodiscard]] result<std::vector<chore_listing>> list_chores(const std::filesystem::path& path);

// "mon,wed,fri" (three-letter English names, any letter case, in any order) as the bitmask;
// nothing for an unknown or repeated name or an empty list.
[[nodiscard]] std::optional<std::int64_t> parse_weekdays(std::string_view text);
// The bitmask as "mon, wed, fri".
[[nodiscard]] std::string weekdays_text(std::int64_t weekdays);

// How the rule reads: "every 3 days", "on mon, fri", "no repeat"; "anyone", "alice",
// "in turns: alice, bob".
[[nodiscard]] std::string repeat_text(const chore_listing& chore);
[[nodiscard]] std::string assign_text(const chore_listing& chore);

// The local calendar day of the machine, YYYY-MM-DD.
[[nodiscard]] std::string local_today();

}  // namespace db_tool
