/*
 * Tests the chore rules against real database files, and the weekday parser and the texts beside
 * them. Each test that needs a database makes its own in a scratch folder, so the order of tests
 * does not matter. Results are compared both through the returned listings and through the table
 * rows as text, with columns divided by "|" and rows by line breaks. In the filled database alice
 * is user 1 and bob user 2; activity 1 is Dishes and activity 2 is Run.
 */
#include "db_tool/chores.h"

#include <string>

#include <gtest/gtest.h>

#include "test_support/tool_scratch.h"

namespace {

namespace fs = std::filesystem;
using test_support::filled_database;
using test_support::read;
using test_support::scratch_dir;
using test_support::sql;

std::string rows(const fs::path& db, std::string_view query) {
  return test_support::rows_of(db, query);
}

constexpr std::string_view chores_query =
    "SELECT tid, repeat, every, weekdays, assign, assignee, since FROM "
    "household_chores ORDER BY tid";
constexpr std::string_view turns_query =
    "SELECT tid, place, uid FROM household_turns ORDER BY tid, place";

// A change of the repeat alone; whom the chore falls to is not given and so stays as it was.
db_tool::chore_change every(std::int64_t days) {
  db_tool::chore_change c;
  c.repeat = "days";
  c.every = days;
  return c;
}

TEST(SetChore, WritesTheRowsTheHouseholdRoutesRead) {
  struct test_case {
    const char* name;
    // A fresh database is used for each case, so the changes of one case build only on one
    // another.
    std::vector<db_tool::chore_change> changes;  // applied in turn to activity 1
    const char* chores;
    const char* turns;
  };
  db_tool::chore_change turns;
  turns.assign = "turns";
  // Bob is named before alice although his number is higher, so an order by number instead of by
  // place would show.
  turns.turns = {"bob", "alice"};
  db_tool::chore_change member;
  member.assign = "member";
  member.member = "alice";
  db_tool::chore_change weekdays;
  weekdays.repeat = "weekdays";
  // Bits 0, 2 and 4 are Monday, Wednesday and Friday: 1 + 4 + 16 = 21, the number expected in the
  // row.
  weekdays.weekdays = 0b0010101;
  db_tool::chore_change none;
  none.repeat = "none";
  db_tool::chore_change anyone;
  anyone.assign = "anyone";
  // "in turns" shows that the second change keeps the 7 days of the first. In "back to no rule"
  // the row must survive the third change, as the turns are still set, and go with the fourth,
  // when both parts are back at their defaults.
  const test_case cases[] = {
      {"every three days", {every(3)}, "1|days|3|0|anyone|NULL|2027-01-02", ""},
      {"on weekdays", {weekdays}, "1|weekdays|0|21|anyone|NULL|2027-01-02", ""},
      {"to a member", {member}, "1|none|0|0|member|1|2027-01-02", ""},
      {"in turns", {every(7), turns}, "1|days|7|0|turns|NULL|2027-01-02", "1|1|2\n1|2|1"},
      {"turns replaced by a member", {turns, member}, "1|none|0|0|member|1|2027-01-02", ""},
      {"back to no rule", {every(2), turns, none, anyone}, "", ""},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    const fs::path db = filled_database(dir);
    for (const db_tool::chore_change& change : c.changes) {
      auto set = db_tool::set_chore(db, 1, change, "2027-01-02");
      ASSERT_TRUE(set) << set.error().message;
    }
    EXPECT_EQ(rows(db, chores_query), c.chores);
    EXPECT_EQ(rows(db, turns_query), c.turns);
  }
}

TEST(SetChore, ChangingWhomItFallsToKeepsTheDayTheRepeatWasSet) {
  scratch_dir dir;
  const fs::path db = filled_database(dir);
  ASSERT_TRUE(db_tool::set_chore(db, 1, every(3), "2027-01-02"));
  db_tool::chore_change member;
  member.assign = "member";
  member.member = "bob";
  // A week later only the assignment changes, so `since` must stay on the 2nd, while the returned
  // listing has the new name already filled in.
  auto set = db_tool::set_chore(db, 1, member, "2027-01-09");
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(set->since, "2027-01-02");
  EXPECT_EQ(db_tool::assign_text(*set), "bob");
  EXPECT_EQ(db_tool::repeat_text(*set), "every 3 days");
  // The reverse case: a new repeat moves `since` to the 10th and leaves the chore with bob, user
  // 2.
  ASSERT_TRUE(db_tool::set_chore(db, 1, every(4), "2027-01-10"));
  EXPECT_EQ(rows(db, "SELECT since, assignee FROM household_chores"), "2027-01-10|2");
}

TEST(SetChore, RefusesARuleThatMakesNoSenseAndChangesNothing) {
  struct test_case {
    const char* name;
    std::int64_t tid;
    db_tool::chore_change change;
    const char* refused;
  };
  db_tool::chore_change no_day;
  // The mask is left at its default of 0, which means no day.
  no_day.repeat = "weekdays";
  db_tool::chore_change stranger;
  stranger.assign = "member";
  stranger.member = "carol";
  db_tool::chore_change capitals;
  capitals.assign = "member";
  capitals.member = "Alice";
  db_tool::chore_change twice;
  twice.assign = "turns";
  twice.turns = {"alice", "bob", "alice"};
  db_tool::chore_change empty_turns;
  empty_turns.assign = "turns";
  // The intervals are one step outside each end of the range 1 to 3660. The unknown activity comes
  // with a valid interval, so that the refusal can only be about the number 9.
  const test_case cases[] = {
      {"every 0 days", 1, every(0), "from 1 to 3660, not 0"},
      {"every 3661 days", 1, every(3661), "from 1 to 3660, not 3661"},
      {"no weekday", 1, no_day, "at least one weekday"},
      {"an unknown activity", 9, every(1), "there is no activity with tid 9"},
      {"an unknown member", 1, stranger, "there is no user named \"carol\""},
      {"a member in other letter case", 1, capitals, "(there is \"alice\")"},
      {"a user twice in turns", 1, twice, "--turns names \"alice\" twice"},
      {"no one in turns", 1, empty_turns, "at least one user name"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    const fs::path db = filled_database(dir);
    // A rule is stored first, with another interval and another day than the refused changes
    // carry. Any part of a change that got through would show in the row compared at the end.
    ASSERT_TRUE(db_tool::set_chore(db, 1, every(5), "2027-01-01"));
    const std::string before = read(db);
    auto set = db_tool::set_chore(db, c.tid, c.change, "2027-01-02");
    ASSERT_FALSE(set);
    EXPECT_NE(set.error().message.find(c.refused), std::string::npos) << set.error().message;
    EXPECT_EQ(rows(db, chores_query), "1|days|5|0|anyone|NULL|2027-01-01");
  }
}

TEST(SetChore, NeedsTheHouseholdTables) {
  scratch_dir dir;
  const fs::path db = filled_database(dir);
  // Takes the file back to a schema without the household tables. Writing and listing refuse it
  // with different messages, as one fails on opening and the other on its own check of the tables.
  test_support::to_version_1(db);
  auto set = db_tool::set_chore(db, 1, every(3), "2027-01-02");
  ASSERT_FALSE(set);
  EXPECT_NE(set.error().message.find("needs version 2 (the household tables)"), std::string::npos)
      << set.error().message;
  auto listed = db_tool::list_chores(db);
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().message.find("has no household tables yet"), std::string::npos);
}

TEST(ListChores, GivesTheRulesByNumberWithNames) {
  scratch_dir dir;
  const fs::path db = filled_database(dir);
  db_tool::chore_change turns = every(2);
  turns.assign = "turns";
  turns.turns = {"bob", "alice"};
  // Activity 2 gets its rule before activity 1, so the order of the list cannot be the order of
  // writing.
  ASSERT_TRUE(db_tool::set_chore(db, 2, turns, "2027-01-02"));
  db_tool::chore_change on;
  on.repeat = "weekdays";
  // Bits 0 and 6, the two ends of the week, Monday and Sunday.
  on.weekdays = 0b1000001;
  ASSERT_TRUE(db_tool::set_chore(db, 1, on, "2027-01-03"));
  auto listed = db_tool::list_chores(db);
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].activity, "Dishes");
  EXPECT_EQ(db_tool::repeat_text((*listed)[0]), "on mon, sun");
  EXPECT_EQ(db_tool::assign_text((*listed)[0]), "anyone");
  EXPECT_EQ((*listed)[1].activity, "Run");
  EXPECT_EQ(db_tool::repeat_text((*listed)[1]), "every 2 days");
  EXPECT_EQ(db_tool::assign_text((*listed)[1]), "in turns: bob, alice");
  // A removed user leaves the turns (the schema's trigger).
  sql(db, "DELETE FROM users WHERE name = 'bob';");
  auto after = db_tool::list_chores(db);
  ASSERT_TRUE(after);
  // The rule itself stays, with one user fewer in its turns.
  EXPECT_EQ(db_tool::assign_text((*after)[1]), "in turns: alice");
}

TEST(ParseWeekdays, TakesThreeLetterNamesEachOnce) {
  struct test_case {
    std::string_view text;
    std::optional<std::int64_t> want;
  };
  // "sat,mon" gives 32 + 1 = 33, the same as in week order. The refused texts cover an empty list,
  // an empty last name, a repeated day, a name that is too long and a wrong separator.
  const test_case cases[] = {
      {"mon", 1},
      {"sun", 64},
      {"Mon,WED,fri", 21},
      {"sat,mon", 33},
      {"", std::nullopt},
      {"mon,", std::nullopt},
      {"mon,mon", std::nullopt},
      {"monday", std::nullopt},
      {"mon tue", std::nullopt},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(db_tool::parse_weekdays(c.text), c.want);
  }
  EXPECT_EQ(db_tool::weekdays_text(21), "mon, wed, fri");
}

}  // namespace
