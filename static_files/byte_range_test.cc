/*
 * Checks the range parser with two tables, one for headers that yield ranges and one for headers
 * that yield none. The first compares the ranges as compact text, and the second separates the two
 * failure outcomes and requires an empty list for both.
 */
#include "static_files/byte_range.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

// "first+length" for each range, so a table row reads at a glance.
std::string describe(const std::vector<static_files::byte_range>& ranges) {
  std::string out;
  for (const static_files::byte_range& r : ranges) {
    if (!out.empty()) {
      out += ' ';
    }
    out += std::to_string(r.first) + "+" + std::to_string(r.length);
  }
  return out;
}

TEST(ByteRanges, ClipsEachFormToTheFile) {
  struct test_case {
    std::string_view header;
    std::uint64_t size;
    std::string_view want;
  };
  // Order is part of the expectation: "5-6,0-1" must stay in header order, unsorted. The last row
  // uses the largest position the parser accepts, 2^63 - 1, and still clips to 100 bytes.
  const test_case cases[] = {
      {"bytes=0-0", 100, "0+1"},
      {"bytes=0-99", 100, "0+100"},
      {"bytes=10-19", 100, "10+10"},
      {"bytes=90-200", 100, "90+10"},
      {"bytes=95-", 100, "95+5"},
      {"bytes=0-", 100, "0+100"},
      {"bytes=-10", 100, "90+10"},
      {"bytes=-500", 100, "0+100"},
      {"bytes=0-1,5-6", 100, "0+2 5+2"},
      {"bytes=5-6,0-1", 100, "5+2 0+2"},
      {"bytes= 0-1 , 3 - 4 ,\t-2", 100, "0+2 3+2 98+2"},
      {"bytes=0-1,,3-4,", 100, "0+2 3+2"},
      {"bytes=0-1,200-300", 100, "0+2"},
      {"bytes=-0,0-0", 100, "0+1"},
      {"bytes=0-9223372036854775807", 100, "0+100"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.header);
    const static_files::parsed_ranges got = static_files::parse_byte_ranges(c.header, c.size);
    // Fatal, so a wrong outcome ends the test at this row instead of comparing ranges that mean
    // nothing.
    ASSERT_EQ(got.outcome, static_files::range_outcome::ranges);
    EXPECT_EQ(describe(got.ranges), c.want);
  }
}

TEST(ByteRanges, TellsMalformedFromNonOverlapping) {
  struct test_case {
    std::string_view header;
    std::uint64_t size;
    static_files::range_outcome want;
  };
  using enum static_files::range_outcome;
  // The unit is matched exactly, so another case or a leading space is malformed. In "0-1,x" a
  // good range comes before the bad element and must not survive. On an empty file even "0-" and
  // "-5" are well formed but overlap nothing.
  const test_case cases[] = {
      {"", 100, malformed},
      {"bytes", 100, malformed},
      {"bytes=", 100, malformed},
      {"bytes=,", 100, malformed},
      {"Bytes=0-1", 100, malformed},
      {"items=0-1", 100, malformed},
      {" bytes=0-1", 100, malformed},
      {"bytes=1", 100, malformed},
      {"bytes=-", 100, malformed},
      {"bytes=a-1", 100, malformed},
      {"bytes=1-b", 100, malformed},
      {"bytes=+1-2", 100, malformed},
      {"bytes=--1", 100, malformed},
      {"bytes=1-2-3", 100, malformed},
      {"bytes=5-4", 100, malformed},
      {"bytes=0-1,x", 100, malformed},
      {"bytes=99999999999999999999-", 100, malformed},
      {"bytes=100-", 100, no_overlap},
      {"bytes=100-200", 100, no_overlap},
      {"bytes=150-", 100, no_overlap},
      {"bytes=-0", 100, no_overlap},
      {"bytes=100-,200-", 100, no_overlap},
      {"bytes=0-", 0, no_overlap},
      {"bytes=-5", 0, no_overlap},
  };
  for (const test_case& c : cases) {
    // The view is copied into a string first because `+` does not join a `string_view` to a string
    // literal here.
    SCOPED_TRACE(std::string(c.header) + " on " + std::to_string(c.size));
    const static_files::parsed_ranges got = static_files::parse_byte_ranges(c.header, c.size);
    EXPECT_EQ(got.outcome, c.want);
    // Holds for both outcomes, so a caller finds no leftover ranges after a header that failed
    // halfway.
    EXPECT_TRUE(got.ranges.empty());
  }
}

}  // namespace
