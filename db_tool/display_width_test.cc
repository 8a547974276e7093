/*
 * Checks that widths are counted in terminal columns, which differ from both bytes and characters,
 * and that padding is worked out from them.
 */
#include "db_tool/display_width.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayWidth, CountsColumnsNotBytes) {
  struct test_case {
    const char* name;
    std::string_view text;
    std::size_t want;
  };
  // The stray byte case is split in two literals because a hex escape would take the following "b"
  // as another digit.
  const test_case cases[] = {
      {"ascii", "alice", 5},
      {"a precomposed letter", "Zo\xc3\xab", 3},
      {"a combining mark", "Zoe\xcc\x88", 3},
      {"CJK", "\xe6\x97\xa5\xe6\x9c\xac", 4},
      {"Hangul", "\xed\x95\x9c", 2},
      {"fullwidth A", "\xef\xbc\xa1", 2},
      {"an emoji", "\xf0\x9f\x98\x80", 2},
      {"a stray byte",
       "a\xff"
       "b",
       3},
      {"empty", "", 0},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db_tool::display_width(c.text), c.want);
  }
}

TEST(PadRight, FillsToTheColumnsShown) {
  EXPECT_EQ(db_tool::pad_right("Zo\xc3\xab", 5), "Zo\xc3\xab  ");
  EXPECT_EQ(db_tool::pad_right("\xe6\x97\xa5", 5), "\xe6\x97\xa5   ");
  EXPECT_EQ(db_tool::pad_right("toolong", 3), "toolong");
}

}  // namespace
