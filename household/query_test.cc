/*
 * Runs parse_completions_query over a table of raw queries, accepted ones first. An accepted query
 * is compared by both of its numbers and an empty message, a refused one by a part of its message,
 * which tells a missing, a malformed and a repeated parameter apart.
 */
#include "household/query.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace household {
namespace {

TEST(CompletionsQuery, TakesPlainDecimalsAndRefusesAnythingElse) {
  struct test_case {
    std::string_view raw;
    bool ok;
    std::int64_t after = 0;
    // Stays empty when the query gives no generation, which differs from a generation of 0.
    std::optional<std::int64_t> generation;
    std::string_view error_part = "";  // in the message when refused
  };
  // Leading zeros do not mean octal: "007" is 7. 9223372036854775807 is the largest int64 and
  // passes, while the same number plus one is refused. A name without "=" has an empty value, so a
  // bare "after" is malformed, not missing.
  const test_case cases[] = {
      {"after=0", true, 0, std::nullopt},
      {"after=20012&generation=7", true, 20012, 7},
      {"generation=7&after=5", true, 5, 7},
      {"after=0&generation=3", true, 0, 3},
      {"after=007&generation=01", true, 7, 1},
      {"after=9223372036854775807&generation=1", true, INT64_MAX, 1},
      {"x=1&after=2&generation=3&y", true, 2, 3},
      {"after=1&&generation=2&", true, 1, 2},
      {"", false, 0, std::nullopt, "\"after\" is missing"},
      {"generation=1", false, 0, std::nullopt, "\"after\" is missing"},
      {"After=1&generation=1", false, 0, std::nullopt, "\"after\" is missing"},
      {"after=5", false, 0, std::nullopt, "\"generation\" is missing"},
      {"after", false, 0, std::nullopt, "\"after\" must be"},
      {"after=", false, 0, std::nullopt, "\"after\" must be"},
      {"after=-1&generation=1", false, 0, std::nullopt, "\"after\" must be"},
      {"after=+1&generation=1", false, 0, std::nullopt, "\"after\" must be"},
      {"after=%31&generation=1", false, 0, std::nullopt, "\"after\" must be"},
      {"after=1.0&generation=1", false, 0, std::nullopt, "\"after\" must be"},
      {"after=1e3&generation=1", false, 0, std::nullopt, "\"after\" must be"},
      {"after= 1&generation=1", false, 0, std::nullopt, "\"after\" must be"},
      {"after=0x10&generation=1", false, 0, std::nullopt, "\"after\" must be"},
      {"after=9223372036854775808&generation=1", false, 0, std::nullopt, "\"after\" must be"},
      {"after=1&generation=", false, 0, std::nullopt, "\"generation\" must be"},
      {"after=1&generation=-2", false, 0, std::nullopt, "\"generation\" must be"},
      {"after=0&generation=x", false, 0, std::nullopt, "\"generation\" must be"},
      {"after=1&after=1&generation=1", false, 0, std::nullopt, "\"after\" is given twice"},
      {"after=1&generation=1&generation=1", false, 0, std::nullopt,
       "\"generation\" is given twice"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.raw);
    const query_outcome got = parse_completions_query(c.raw);
    // Stops the test on a mismatch, because the accepted branch reads through got.query; the
    // message shows why a query was refused unexpectedly.
    ASSERT_EQ(got.query.has_value(), c.ok) << got.error;
    if (c.ok) {
      EXPECT_EQ(got.query->after, c.after);
      // Compares two optionals: for "after=0" both must be empty, so a parser that filled in 0
      // would fail here.
      EXPECT_EQ(got.query->generation, c.generation);
      EXPECT_EQ(got.error, "");
    } else {
      EXPECT_NE(got.error.find(c.error_part), std::string::npos) << got.error;
    }
  }
}

}  // namespace
}  // namespace household
