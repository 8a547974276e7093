/*
 * Checks the rules for names, roles, passwords and points with tables of accepted and refused
 * values, many of them right at a limit. A refusal is recognised by part of its message, so the
 * tests also fix which rule is reported when a value breaks several. Characters outside ASCII are
 * written as UTF-8 bytes, which keeps invisible ones readable in the source.
 */
#include "db_tool/field_rules.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_support/tool_scratch.h"

namespace {

namespace fs = std::filesystem;
using test_support::filled_database;
using test_support::mode_of;
using test_support::read;
using test_support::scratch_dir;
using test_support::sql;
using test_support::write;

TEST(CheckName, RefusesWhatThePageCouldNeverSendBack) {
  struct test_case {
    std::string_view name;
    const char* want;  // part of the message; nullptr: accepted
  };
  // Some literals are split because a hex escape runs on through every hex digit that follows, and
  // "b" is one. The case "bob" with a tab expects the control character message although a tab is
  // also a blank, which fixes the order of the checks. Positions count from 1, so the line feed in
  // "bo\nb" is character 3.
  const test_case cases[] = {
      {"alice", nullptr},
      {"Anne Marie", nullptr},
      {"Zo\xc3\xab", nullptr},
      {"a\xe2\x80\x83"
       "b",
       nullptr},  // an em space inside is kept as typed
      {"", "is empty"},
      {"bob ", "ends with a blank"},
      {" bob", "starts with a blank"},
      {"bob\t", "control character (U+0009"},
      {"\xc2\xa0"
       "bob",
       "starts with a blank"},                             // no-break space
      {"bob\xe3\x80\x80", "ends with a blank"},            // ideographic space
      {"bob\xef\xbb\xbf", "format character (invisible"},  // byte order mark
      {"bo\nb", "control character (U+000A at character 3)"},
      {"bo\x7f", "control character (U+007F"},
      {"bo\xc2\x85", "control character (U+0085"},  // next line, a C1 control
      {"a\xe2\x80\xa8"
       "b",
       "line or paragraph separator (U+2028"},
      {"bo\xff", "not valid UTF-8 (at byte 3)"},
      {"\xc0\xaf", "not valid UTF-8 (at byte 1)"},  // overlong
      {"b\xe2\x80\x8b"
       "ob",
       "format character (invisible: zero-width, direction or the like) (U+200B at character "
       "2)"},  // zero-width space: a look-alike "bob"
      {"\xe2\x80\xae"
       "bob",
       "format character"},                         // right-to-left override
      {"bob\xe2\x81\xa6", "format character"},      // left-to-right isolate
      {"bob\xc2\xad", "format character"},          // soft hyphen
      {"bob\xf3\xa0\x80\x81", "format character"},  // language tag
      {"a\xe2\x80\xa9"
       "b",
       "line or paragraph separator (U+2029"},
      {"bo\xc2\x9b", "control character (U+009B"},
      {"\xe2\x80\x83", "starts with a blank"},  // an em space alone
      {std::string_view("0123456789012345678901234567890123456789012345678901234567890123"),
       nullptr},  // 64 characters
      {std::string_view("01234567890123456789012345678901234567890123456789012345678901234"),
       "is too long (65 characters); it may have at most 64"},
      {"\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6"
       "\x97\xa5",
       nullptr},  // eight characters of three bytes each count as eight
  };
  for (const test_case& c : cases) {
    // PrintToString escapes control characters and odd bytes, so a failing case can be read in the
    // test's output.
    SCOPED_TRACE(testing::PrintToString(std::string(c.name)));
    auto checked = db_tool::check_name("user name", c.name);
    if (c.want == nullptr) {
      EXPECT_TRUE(checked) << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message.find(c.want), std::string::npos) << checked.error().message;
    // rfind with position 0 matches only at the start, so the message must begin with the `what`
    // that was passed in.
    EXPECT_EQ(checked.error().message.rfind("the user name", 0), 0u) << checked.error().message;
  }
}

TEST(CheckRole, AcceptsTheDocumentedRolesAndListsThemOtherwise) {
  for (std::string_view role : db_tool::roles) {
    EXPECT_TRUE(db_tool::check_role(role)) << role;
  }
  // Roles are compared exactly: a changed letter case or a leading blank is enough for a refusal.
  // The empty role has its own wording but must list the known roles as well.
  for (std::string_view role : {"adminn", "Admin", "", " member"}) {
    SCOPED_TRACE(role);
    auto checked = db_tool::check_role(role);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message.find("one of: admin, member"), std::string::npos)
        << checked.error().message;
  }
}

TEST(CheckPassword, CountsCharactersNotBytes) {
  struct test_case {
    std::string_view password;
    const char* want;  // nullptr: accepted
  };
  // Seven two-byte letters make 14 bytes and are still too short, which a count of bytes would let
  // through. The blank cases have eight and nine characters, so they pass the length test and
  // reach the one for blanks; seven blanks and an "x" are just enough.
  const test_case cases[] = {
      {"12345678", nullptr},
      {"\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", nullptr},
      {"", "is empty"},
      {"1234567", "too short (7 characters)"},
      {"x", "too short (1 character)"},
      {"\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", "7 characters"},
      {"        ", "all blanks"},
      {"\t \xe3\x80\x80     \xc2\xa0", "all blanks"},
      {"       x", nullptr},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.password)));
    auto checked = db_tool::check_password(c.password);
    if (c.want == nullptr) {
      EXPECT_TRUE(checked) << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message.find(c.want), std::string::npos) << checked.error().message;
    // Every refusal tells what is needed, the one for blanks with "at least one other character".
    EXPECT_NE(checked.error().message.find("at least"), std::string::npos);
  }
}

TEST(CheckPoints, KeepsToWhatJavaScriptHoldsExactly) {
  struct test_case {
    std::int64_t points;
    bool ok;
  };
  // The last value accepted and the first refused on each side, then the ends of the 64-bit range,
  // where negating the smallest number would overflow.
  const test_case cases[] = {
      {0, true},
      {-10, true},
      {9007199254740991, true},
      {-9007199254740991, true},
      {9007199254740992, false},
      {-9007199254740992, false},
      {INT64_MAX, false},
      {INT64_MIN, false},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.points);
    auto checked = db_tool::check_points(c.points);
    EXPECT_EQ(static_cast<bool>(checked), c.ok);
    if (!checked) {
      EXPECT_NE(checked.error().message.find("from -9007199254740991 to 9007199254740991"),
                std::string::npos)
          << checked.error().message;
    }
  }
}

// Minus one takes the singular too, and zero the plural.
TEST(CountOf, UsesTheSingularForOneOnly) {
  EXPECT_EQ(db_tool::count_of(1, "point", "points"), "1 point");
  EXPECT_EQ(db_tool::count_of(-1, "point", "points"), "-1 point");
  EXPECT_EQ(db_tool::count_of(0, "point", "points"), "0 points");
  EXPECT_EQ(db_tool::count_of(11, "point", "points"), "11 points");
}

TEST(ParsePoints, AcceptsWholeDecimalNumbersInRange) {
  struct test_case {
    std::string_view text;
    std::optional<std::int64_t> want;
  };
  // The limits here are those of a 64-bit integer, not of points: 9223372036854775807 parses,
  // though check_points would refuse it, and one more gives nothing. In "1.5", "1e3" and "0x10" a
  // number is read first, and the characters left over cause the refusal.
  const test_case cases[] = {
      {"0", 0},
      {"-7", -7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(db_tool::parse_points(c.text), c.want);
  }
}

}  // namespace
