/*
 * Runs the decision function over a table of header combinations, with one fixed file time, and
 * compares both halves of each result: the outcome and whether the range survives. Each row leaves
 * the headers it doesn't name empty, which the evaluator treats as absent, so a row with two
 * headers shows which of them takes precedence. Separate tests cover a file time of zero, where
 * date comparison is switched off, and the "If-Modified-Since" comparison called on its own. No
 * state is shared beyond the constants.
 */
#include "static_files/conditional.h"

#include <string_view>

#include <gtest/gtest.h>

namespace {

using static_files::precondition;

// The file's time is 08:49:37.5; the dates below are the second before, the second itself (to
// which the time is cut) and the second after.
constexpr static_files::modification_time file_time{784111777, 500000000};
// As seconds since the epoch the three dates are 784111776, 784111777 and 784111778. The half
// second in the file's time takes no part in the comparisons, which use whole seconds.
constexpr std::string_view before = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr std::string_view same = "Sun, 06 Nov 1994 08:49:37 GMT";
// The asctime form pads a one-digit day with a space, hence the two blanks before the 6. It names
// the same instant as `same`, so it must lead to the same answer.
constexpr std::string_view same_asctime = "Sun Nov  6 08:49:37 1994";
constexpr std::string_view after = "Sun, 06 Nov 1994 08:49:38 GMT";

// The rows go through the match headers, the modification headers and then the range, with pairs
// placed where one check hides or precedes another. A tag in "If-None-Match" never matches, yet
// its presence alone keeps "If-Modified-Since" from being looked at, so that pair ends in proceed
// although the date by itself would give 304.
TEST(Conditionals, DecideInTheirFixedOrder) {
  struct test_case {
    const char* name;
    static_files::conditional_headers headers;
    precondition want;
    // True requires a "Range" value and an outcome of proceed; the 304 and 412 results carry false
    // even when a range was asked for.
    bool want_range;
  };
  const test_case cases[] = {
      {"no header", {}, precondition::proceed, false},
      {"if-match star", {.if_match = "*"}, precondition::proceed, false},
      {"if-match tag", {.if_match = R"("abc")"}, precondition::failed, false},
      {"if-match weak tag", {.if_match = R"(W/"abc")"}, precondition::failed, false},
      {"if-match star after a tag", {.if_match = R"("abc", *)"}, precondition::proceed, false},
      {"if-match star after junk", {.if_match = "abc, *"}, precondition::failed, false},
      {"if-unmodified-since same second",
       {.if_unmodified_since = same},
       precondition::proceed,
       false},
      {"if-unmodified-since later", {.if_unmodified_since = after}, precondition::proceed, false},
      {"if-unmodified-since earlier", {.if_unmodified_since = before}, precondition::failed, false},
      {"if-unmodified-since unparsable",
       {.if_unmodified_since = "yesterday"},
       precondition::proceed,
       false},
      {"if-match star overrides if-unmodified-since",
       {.if_match = "*", .if_unmodified_since = before},
       precondition::proceed,
       false},
      {"if-match tag fails despite if-unmodified-since",
       {.if_match = R"("abc")", .if_unmodified_since = after},
       precondition::failed,
       false},
      {"if-none-match star", {.if_none_match = "*"}, precondition::not_modified, false},
      {"if-none-match tag", {.if_none_match = R"("abc")"}, precondition::proceed, false},
      {"if-none-match tag hides if-modified-since",
       {.if_none_match = R"("abc")", .if_modified_since = same},
       precondition::proceed,
       false},
      {"if-none-match junk hides if-modified-since",
       {.if_none_match = "abc", .if_modified_since = same},
       precondition::proceed,
       false},
      {"if-modified-since same second",
       {.if_modified_since = same},
       precondition::not_modified,
       false},
      {"if-modified-since asctime form",
       {.if_modified_since = same_asctime},
       precondition::not_modified,
       false},
      {"if-modified-since later", {.if_modified_since = after}, precondition::not_modified, false},
      {"if-modified-since earlier", {.if_modified_since = before}, precondition::proceed, false},
      {"if-modified-since unparsable", {.if_modified_since = "soon"}, precondition::proceed, false},
      {"412 comes before 304",
       {.if_match = R"("abc")", .if_none_match = "*"},
       precondition::failed,
       false},
      {"if-unmodified-since fails before if-modified-since",
       {.if_unmodified_since = before, .if_modified_since = same},
       precondition::failed,
       false},
      {"range alone", {.range = "bytes=0-0"}, precondition::proceed, true},
      {"if-range same second",
       {.if_range = same, .range = "bytes=0-0"},
       precondition::proceed,
       true},
      {"if-range later", {.if_range = after, .range = "bytes=0-0"}, precondition::proceed, false},
      {"if-range earlier",
       {.if_range = before, .range = "bytes=0-0"},
       precondition::proceed,
       false},
      {"if-range tag",
       {.if_range = R"("abc")", .range = "bytes=0-0"},
       precondition::proceed,
       false},
      {"if-range unparsable",
       {.if_range = "now", .range = "bytes=0-0"},
       precondition::proceed,
       false},
      {"if-range without range", {.if_range = same}, precondition::proceed, false},
      {"304 comes before the range",
       {.if_modified_since = same, .range = "bytes=0-0"},
       precondition::not_modified,
       false},
  };
  // The row's name is added to any failure message, since the expectations below are on the same
  // lines for all rows.
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const static_files::conditional_decision got =
        static_files::evaluate_conditionals(c.headers, file_time);
    EXPECT_EQ(got.outcome, c.want);
    EXPECT_EQ(got.use_range, c.want_range);
  }
}

// A time of zero seconds and zero nanoseconds counts as unknown, so each date check has to be
// skipped rather than compared against zero.
TEST(Conditionals, UnknownTimeTurnsTheDateTestsOff) {
  constexpr static_files::modification_time epoch{0, 0};
  constexpr std::string_view epoch_date = "Thu, 01 Jan 1970 00:00:00 GMT";
  // Compared as a number, 0 <= 784111777 would hold and give 304, so proceed shows that the
  // unknown time was caught first.
  EXPECT_EQ(static_files::evaluate_conditionals({.if_modified_since = same}, epoch).outcome,
            precondition::proceed);
  // The date is one second before the epoch, or -1. A plain comparison would find 0 later than -1
  // and fail the precondition.
  EXPECT_EQ(static_files::evaluate_conditionals(
                {.if_unmodified_since = "Wed, 31 Dec 1969 23:59:59 GMT"}, epoch)
                .outcome,
            precondition::proceed);
  // A fraction of a second after the epoch is a known time.
  constexpr static_files::modification_time just_after{0, 1};
  // The date parses to 0 and the time is cut to 0 seconds, so 0 <= 0 holds. One nanosecond is
  // enough to make the time known and let that comparison happen.
  EXPECT_EQ(
      static_files::evaluate_conditionals({.if_modified_since = epoch_date}, just_after).outcome,
      precondition::not_modified);
}

// Equal and later dates mean not modified, while an earlier, empty or unparsable one means the
// content has to be sent.
TEST(Conditionals, NotModifiedSinceAloneServesTheFolderListing) {
  EXPECT_TRUE(static_files::not_modified_since(same, file_time));
  EXPECT_TRUE(static_files::not_modified_since(after, file_time));
  EXPECT_FALSE(static_files::not_modified_since(before, file_time));
  EXPECT_FALSE(static_files::not_modified_since("", file_time));
  EXPECT_FALSE(static_files::not_modified_since("garbage", file_time));
  // The date is far later than zero, so the false comes from the unknown time and not from the
  // comparison.
  EXPECT_FALSE(static_files::not_modified_since(same, static_files::modification_time{0, 0}));
}

}  // namespace
