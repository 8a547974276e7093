/*
 * Pins the text of to_json byte by byte, then checks that the JSON reader gets the same values
 * back out of it. The first test catches changes in layout, key order or omitted fields; the
 * second covers values that are hard to carry through text, such as extreme integers and
 * characters that need escapes.
 */
#include "records/to_json.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.h"

namespace records {
namespace {

TEST(JsonWrite, LaysOutEachRecordIndentedByFourSpaces) {
  struct test_case {
    const char* name;
    std::string got;
    std::string_view want;
  };
  // Indentation follows nesting: in the task array the key "tasks" stands at 4 spaces, each
  // element's brace at 8 and its fields at 12, while in a bare list the brace stands at 4 and the
  // fields at 8. An empty list gives null both bare and under its key.
  const test_case cases[] = {
      {"task", to_json(task{.TID = 1, .Name = "Run", .Points = -10}),
       "{\n    \"tid\": 1,\n    \"name\": \"Run\",\n    \"points\": -10\n}"},
      {"fresh task keeps every field", to_json(task{}),
       "{\n    \"tid\": 0,\n    \"name\": \"\",\n    \"points\": 0\n}"},
      {"history data",
       to_json(historyData{.UID = 3, .TID = 4, .Time = "2024-03-01", .PointsGained = 9}),
       "{\n    \"uid\": 3,\n    \"tid\": 4,\n    \"time\": \"2024-03-01\",\n"
       "    \"pointsGained\": 9\n}"},
      {"login input shows the name alone", to_json(loginInput{.Name = "ann", .Password = "pw"}),
       "{\n    \"name\": \"ann\"\n}"},
      {"login output hides the password",
       to_json(loginOutput{.UID = 2, .Name = "ann", .Password = "secret", .Role = "admin"}),
       "{\n    \"uid\": 2,\n    \"name\": \"ann\",\n    \"role\": \"admin\"\n}"},
      {"task array",
       to_json(taskArray{{task{.TID = 1, .Name = "Run", .Points = 10},
                          task{.TID = 2, .Name = "Read", .Points = 5}}}),
       "{\n"
       "    \"tasks\": [\n"
       "        {\n"
       "            \"tid\": 1,\n"
       "            \"name\": \"Run\",\n"
       "            \"points\": 10\n"
       "        },\n"
       "        {\n"
       "            \"tid\": 2,\n"
       "            \"name\": \"Read\",\n"
       "            \"points\": 5\n"
       "        }\n"
       "    ]\n"
       "}"},
      {"empty history array", to_json(historyArray{}), "{\n    \"history\": null\n}"},
      {"empty task array", to_json(taskArray{}), "{\n    \"tasks\": null\n}"},
      {"bare list of one",
       to_json(std::vector<historyData>{{.UID = 1, .TID = 2, .Time = "t", .PointsGained = 3}}),
       "[\n    {\n        \"uid\": 1,\n        \"tid\": 2,\n        \"time\": \"t\",\n"
       "        \"pointsGained\": 3\n    }\n]"},
      {"bare empty list", to_json(std::vector<task>{}), "null"},
      {"extreme integers", to_json(task{.TID = INT64_MIN, .Name = "<x>", .Points = INT64_MAX}),
       "{\n    \"tid\": -9223372036854775808,\n    \"name\": \"\\u003cx\\u003e\",\n"
       "    \"points\": 9223372036854775807\n}"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(JsonWrite, ReadsBackToTheSameRecord) {
  // The second text mixes quotes, a backslash and control characters, which JSON requires to be
  // escaped, with markup characters, a two-byte letter, U+2028 and a slash.
  const historyData rows[] = {
      {.UID = -1, .TID = INT64_MAX, .Time = "2024-03-01 18:30", .PointsGained = INT64_MIN},
      {.UID = 0, .TID = 0, .Time = "\"<&>\"\\\n\t\x01\xc3\xa9\xe2\x80\xa8/", .PointsGained = 0},
  };
  for (const historyData& row : rows) {
    SCOPED_TRACE(row.Time);
    // Starts with values that occur in neither row, so a field the reader failed to store shows up
    // even where the row holds 0.
    historyData back{.UID = 5, .TID = 5, .Time = "x", .PointsGained = 5};
    // The keys are spelled out here again, so a key renamed in the writer alone leaves its field
    // at the starting value and fails the comparison.
    const json::field fields[] = {{.key = "uid", .integer = &back.UID},
                                  {.key = "tid", .integer = &back.TID},
                                  {.key = "time", .text = &back.Time},
                                  {.key = "pointsGained", .integer = &back.PointsGained}};
    const std::string text = to_json(row);
    // Both steps stop the test on failure, since the comparisons below say nothing about a text
    // that was not read.
    ASSERT_TRUE(json::validate(text));
    ASSERT_TRUE(json::decode_object(text, fields).ok());
    EXPECT_EQ(back.UID, row.UID);
    EXPECT_EQ(back.TID, row.TID);
    EXPECT_EQ(back.Time, row.Time);
    EXPECT_EQ(back.PointsGained, row.PointsGained);
  }
}

}  // namespace
}  // namespace records
