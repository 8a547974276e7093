/*
 * Renders the household replies and error bodies and compares each with its full expected text. A
 * case holds both the finished rendering and the wanted string, so one loop serves every overload
 * and a new case is just another row. The rows cover empty and filled lists, a lone record, nested
 * numbers and escaped text.
 */
#include "household/to_json.h"

#include <string>

#include <gtest/gtest.h>

namespace household {
namespace {

TEST(HouseholdJson, WritesEachReplyInTheIndentedLayout) {
  struct test_case {
    const char* name;
    // Rendered while the table is built, before the loop sets a trace, so an exception thrown by
    // rendering would not carry the case's name.
    std::string got;
    std::string want;
  };
  // Records are filled by position, so reordering their fields changes what a row means: {20012,
  // 1, 3, time, -10} is position, uid, tid, time and points. In the name with \xab, the blank
  // after it matters, since a hex escape swallows every hex digit that follows. Those two bytes
  // come out unchanged, while "<" becomes a six-character escape.
  const test_case cases[] = {
      {"roster", to_json(roster{{{1, "demo", "admin"}, {2, "Zo\xc3\xab <z>", "member"}}}),
       "{\n"
       "    \"members\": [\n"
       "        {\n"
       "            \"uid\": 1,\n"
       "            \"name\": \"demo\",\n"
       "            \"role\": \"admin\"\n"
       "        },\n"
       "        {\n"
       "            \"uid\": 2,\n"
       "            \"name\": \"Zo\xc3\xab \\u003cz\\u003e\",\n"
       "            \"role\": \"member\"\n"
       "        }\n"
       "    ]\n"
       "}"},
      {"empty roster is an empty array", to_json(roster{}), "{\n    \"members\": []\n}"},
      {"chore in turns", to_json(chore{3, "days", 3, 0, "turns", 0, {1, 2}, "2027-01-02"}),
       "{\n"
       "    \"tid\": 3,\n"
       "    \"repeat\": \"days\",\n"
       "    \"every\": 3,\n"
       "    \"weekdays\": 0,\n"
       "    \"assign\": \"turns\",\n"
       "    \"assignee\": 0,\n"
       "    \"turns\": [\n"
       "        1,\n"
       "        2\n"
       "    ],\n"
       "    \"since\": \"2027-01-02\"\n"
       "}"},
      {"chore list with no turns",
       to_json(chore_list{{chore{4, "weekdays", 0, 65, "member", 2, {}, "2027-02-28"}}}),
       "{\n"
       "    \"chores\": [\n"
       "        {\n"
       "            \"tid\": 4,\n"
       "            \"repeat\": \"weekdays\",\n"
       "            \"every\": 0,\n"
       "            \"weekdays\": 65,\n"
       "            \"assign\": \"member\",\n"
       "            \"assignee\": 2,\n"
       "            \"turns\": [],\n"
       "            \"since\": \"2027-02-28\"\n"
       "        }\n"
       "    ]\n"
       "}"},
      {"no chores", to_json(chore_list{}), "{\n    \"chores\": []\n}"},
      {"completions",
       to_json(completions_page{7, 20013, {{20012, 1, 3, "2027-01-02T10:00:00Z", -10}}}),
       "{\n"
       "    \"generation\": 7,\n"
       "    \"position\": 20013,\n"
       "    \"completions\": [\n"
       "        {\n"
       "            \"position\": 20012,\n"
       "            \"uid\": 1,\n"
       "            \"tid\": 3,\n"
       "            \"time\": \"2027-01-02T10:00:00Z\",\n"
       "            \"pointsGained\": -10\n"
       "        }\n"
       "    ]\n"
       "}"},
      {"nothing new", to_json(completions_page{1, 0, {}}),
       "{\n    \"generation\": 1,\n    \"position\": 0,\n    \"completions\": []\n}"},
      {"error", error_json("a \"quoted\" & <odd> word"),
       "{\n    \"error\": \"a \\\"quoted\\\" \\u0026 \\u003codd\\u003e word\"\n}"},
      {"error with generation", error_json("changed", 9),
       "{\n    \"error\": \"changed\",\n    \"generation\": 9\n}"},
      {"error with command", error_json("no tables", std::string_view("tool upgrade")),
       "{\n    \"error\": \"no tables\",\n    \"command\": \"tool upgrade\"\n}"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole strings are compared, which fixes the indentation, the key order and that nothing
    // follows the last brace.
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace household
