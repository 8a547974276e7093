/*
 * Checks what rule_error accepts and refuses, and the date helpers around a rule, with tables of
 * cases. A refused rule is the sound one with a small change, so the message it draws can be tied
 * to that change. Three of the tested functions meet when a rule is posted: set_chore fills an
 * empty day from utc_day and passes the rule through rule_error, then store_chore asks
 * is_default_rule whether a row is kept at all.
 */
#include "household/chore_rule.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace household {
namespace {

// A rule that makes sense, which each case changes in one way.
chore sound_rule() { return chore{3, "days", 3, 0, "turns", 0, {1, 2}, "2027-01-02"}; }

TEST(ChoreRule, RefusesEachRuleThatMakesNoSense) {
  struct test_case {
    const char* name;
    chore rule;
    std::string_view error_part;  // empty: the rule makes sense
  };
  // Each call starts from a fresh sound_rule(), so one case's change never reaches another.
  const auto with = [](auto change) {
    chore c = sound_rule();
    change(c);
    return c;
  };
  const test_case cases[] = {
      {"sound", sound_rule(), ""},
      {"no repeat, anyone", chore{3, "none", 0, 0, "anyone", 0, {}, "2027-01-02"}, ""},
      {"weekdays, one member", chore{3, "weekdays", 0, 127, "member", 4, {}, "2024-02-29"}, ""},
      {"every day", with([](chore& c) { c.every = 1; }), ""},
      {"every ten years", with([](chore& c) { c.every = max_every; }), ""},
      {"one in turn", with([](chore& c) { c.turns = {5}; }), ""},
      {"unknown repeat", with([](chore& c) { c.repeat = "Days"; }), "\"repeat\" must be"},
      {"empty repeat", with([](chore& c) { c.repeat = ""; }), "\"repeat\" must be"},
      {"every 0 days", with([](chore& c) { c.every = 0; }), "\"every\" must be"},
      {"every -3 days", with([](chore& c) { c.every = -3; }), "\"every\" must be"},
      {"every too long", with([](chore& c) { c.every = max_every + 1; }), "\"every\" must be"},
      {"every without days", with([](chore& c) {
         c.repeat = "none";
         c.every = 2;
       }),
       "\"every\" is for"},
      {"no weekday chosen", with([](chore& c) {
         c.repeat = "weekdays";
         // Clears the 3 that sound_rule() sets, so that the interval cannot draw the refusal; the
         // mask is still 0, which chooses no day.
         c.every = 0;
       }),
       "\"weekdays\" must choose"},
      {"weekdays past Sunday", with([](chore& c) {
         c.repeat = "weekdays";
         c.every = 0;
         // Bits 0 to 6 stand for the days, so the largest mask is 1 + 2 + 4 + ... + 64 = 127; 128
         // sets bit 7 alone.
         c.weekdays = 128;
       }),
       "\"weekdays\" must choose"},
      {"negative weekdays", with([](chore& c) {
         c.repeat = "weekdays";
         c.every = 0;
         // The low seven bits of -1 are set too, so a check of those bits alone would let it
         // through.
         c.weekdays = -1;
       }),
       "\"weekdays\" must choose"},
      {"weekdays without weekday repeat", with([](chore& c) { c.weekdays = 1; }),
       "\"weekdays\" is for"},
      {"unknown assign", with([](chore& c) { c.assign = "all"; }), "\"assign\" must be"},
      {"member without assignee", with([](chore& c) {
         c.assign = "member";
         // Empties the sound rule's turns, so that the assignee, still 0, is what is wrong.
         c.turns = {};
       }),
       "\"assignee\" must name"},
      {"assignee without member", with([](chore& c) { c.assignee = 2; }), "\"assignee\" is for"},
      {"turns empty", with([](chore& c) { c.turns = {}; }), "\"turns\" must list"},
      {"turns with a duplicate", with([](chore& c) {
         // The two 1s are not neighbours, so comparing each turn with the next would miss them.
         c.turns = {1, 2, 1};
       }),
       "names a member twice"},
      {"turns without turns", with([](chore& c) {
         c.assign = "anyone";
         c.turns = {1};
       }),
       "\"turns\" is for"},
      {"since empty", with([](chore& c) { c.since = ""; }), "\"since\" must be"},
      {"since not a day", with([](chore& c) { c.since = "2027-02-29"; }), "\"since\" must be"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> error = rule_error(c.rule);
    if (c.error_part.empty()) {
      // The streamed text is evaluated only when the check fails, and then the optional holds a
      // message.
      EXPECT_FALSE(error.has_value()) << *error;
    } else {
      // ASSERT leaves the test here, since the next line would otherwise read an empty optional.
      ASSERT_TRUE(error.has_value());
      EXPECT_NE(error->find(c.error_part), std::string::npos) << *error;
    }
  }
}

TEST(ChoreRule, TellsTheDefaultRuleApart) {
  EXPECT_TRUE(is_default_rule(chore{3, "none", 0, 0, "anyone", 0, {}, "2027-01-02"}));
  // This rule departs from the default in its repeat and the next in its assignment, so neither
  // half alone makes a default.
  EXPECT_FALSE(is_default_rule(chore{3, "days", 1, 0, "anyone", 0, {}, "2027-01-02"}));
  EXPECT_FALSE(is_default_rule(chore{3, "none", 0, 0, "member", 1, {}, "2027-01-02"}));
}

TEST(ChoreRule, KnowsACalendarDay) {
  struct test_case {
    std::string_view text;
    bool day;
  };
  // 2000 is a leap year because 400 divides it, 1900 is not because only 100 does. "+027-01-02"
  // has the right length and dashes, so only a check of each digit refuses it.
  const test_case cases[] = {
      {"2027-01-02", true},
      {"2024-02-29", true},
      {"2000-02-29", true},
      {"1900-02-28", true},
      {"0001-01-01", true},
      {"9999-12-31", true},
      {"2027-02-29", false},
      {"1900-02-29", false},
      {"2027-04-31", false},
      {"2027-13-01", false},
      {"2027-00-10", false},
      {"2027-01-00", false},
      {"0000-01-01", false},
      {"2027-1-02", false},
      {"2027/01/02", false},
      {"2027-01-02T", false},
      {" 2027-01-02", false},
      {"２０２７-01-02", false},
      {"", false},
      {"+027-01-02", false},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_calendar_day(c.text), c.day);
  }
}

TEST(ChoreRule, WritesTheUtcDayOfAnInstant) {
  struct test_case {
    std::int64_t seconds;
    std::string_view want;
  };
  // 86399 is the last second of the first day. -1 needs division that rounds down: -1 / 86400
  // truncates to day 0, which would give 1970-01-01.
  const test_case cases[] = {
      {0, "1970-01-01"},          {86399, "1970-01-01"},     {86400, "1970-01-02"},
      {-1, "1969-12-31"},         {951782400, "2000-02-29"}, {1798761599, "2026-12-31"},
      {1798761600, "2027-01-01"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(utc_day(c.seconds), c.want);
  }
}

}  // namespace
}  // namespace household
