/*
 * Checks the fields of a chore against each other and converts seconds to a day string. rule_error
 * returns at the first broken rule, going from the repeat to the assignment to the start day. Each
 * choice demands its own field and wants those of the other choices left at zero or empty.
 */
#include "household/chore_rule.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/civil_calendar.h"
#include "base/text.h"

namespace household {
namespace {

// Checks nothing itself: is_calendar_day has already made sure that both characters exist and are
// digits.
unsigned two_digits(std::string_view text, std::size_t at) {
  return static_cast<unsigned>((text[at] - '0') * 10 + (text[at + 1] - '0'));
}

}  // namespace

std::optional<std::string> rule_error(const chore& rule) {
  if (rule.repeat != "none" && rule.repeat != "days" && rule.repeat != "weekdays") {
    return "\"repeat\" must be \"none\", \"days\" or \"weekdays\".";
  }
  if (rule.repeat == "days") {
    if (rule.every < 1 || rule.every > max_every) {
      return "\"every\" must be a number of days from 1 to " + std::to_string(max_every) + ".";
    }
  } else if (rule.every != 0) {
    return "\"every\" is for a rule that repeats every so many days; leave it 0.";
  }
  if (rule.repeat == "weekdays") {
    // Seven bits, one per day: Monday and Wednesday are 1 + 4 = 5, the whole week is 127.
    if (rule.weekdays < 1 || rule.weekdays > 127) {
      return "\"weekdays\" must choose at least one weekday: bit 0 Monday up to bit 6 Sunday "
             "(1 to 127).";
    }
  } else if (rule.weekdays != 0) {
    return "\"weekdays\" is for a rule that repeats on weekdays; leave it 0.";
  }
  if (rule.assign != "anyone" && rule.assign != "member" && rule.assign != "turns") {
    return "\"assign\" must be \"anyone\", \"member\" or \"turns\".";
  }
  if (rule.assign == "member") {
    if (rule.assignee == 0) {
      return "\"assignee\" must name the member the activity falls to.";
    }
  } else if (rule.assignee != 0) {
    return "\"assignee\" is for an activity that falls to one member; leave it 0.";
  }
  if (rule.assign == "turns") {
    if (rule.turns.empty()) {
      return "\"turns\" must list the members who take turns.";
    }
    // Sorting brings equal ids together for adjacent_find, so 3, 1, 3 becomes 1, 3, 3 and is
    // refused. It works on a copy because the rule is const and its order is the order of turns.
    std::vector<std::int64_t> sorted = rule.turns;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      return "\"turns\" names a member twice.";
    }
  } else if (!rule.turns.empty()) {
    return "\"turns\" is for an activity that falls to members in turn; leave it empty.";
  }
  if (!is_calendar_day(rule.since)) {
    return "\"since\" must be a calendar day written YYYY-MM-DD.";
  }
  return std::nullopt;
}

bool is_default_rule(const chore& rule) { return rule.repeat == "none" && rule.assign == "anyone"; }

bool is_calendar_day(std::string_view text) {
  // The size is tested first, which keeps every fixed index below inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return false;
  }
  for (const std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!base::is_digit(text[at])) {
      return false;
    }
  }
  const std::int64_t year = two_digits(text, 0) * 100 + two_digits(text, 2);
  const unsigned month = two_digits(text, 5);
  const unsigned day = two_digits(text, 8);
  // The month is known to be 1 to 12 before days_in_month is asked about it.
  return year >= 1 && month >= 1 && month <= 12 && day >= 1 &&
         day <= base::days_in_month(year, month);
}

std::string utc_day(std::int64_t unix_seconds) {
  // Rounding down puts times before 1970 on the right day: second -1 is day -1, 1969-12-31, where
  // plain division would give day 0.
  const base::civil_date d =
      base::civil_from_days(base::floor_div(unix_seconds, base::seconds_per_day));
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(d.year), d.month,
                d.day);
  return text;
}

}  // namespace household
