/*
 * Checks the escaping, case-blind comparison and hex helpers with inputs at the edges of the ASCII
 * classes.
 */
#include "base/text.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(PercentEncode, KeepsUnreservedAndTheCallersSetAndEscapesEveryOtherByte) {
  struct test_case {
    const char* name;
    std::string_view in;
    std::string_view keep;
    std::string_view want;
  };
  // The NUL row passes its length, since a view made from the bare literal would end after "a".
  const test_case cases[] = {
      {"unreserved stay", "aZ09-._~", "", "aZ09-._~"},
      {"slash escaped unless kept", "a/b", "", "a%2Fb"},
      {"slash kept", "a/b", "/", "a/b"},
      {"upper-case digits", "?# \n", "", "%3F%23%20%0A"},
      {"bytes outside ASCII", "\xc3\xa9", "", "%C3%A9"},
      {"NUL never kept", std::string_view("a\0b", 3), "/", "a%00b"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(percent_encode(c.in, c.keep), c.want);
  }
}

TEST(IgnoringAsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(equal_ignoring_ascii_case("Keep-Alive", "keep-alive"));
  EXPECT_FALSE(equal_ignoring_ascii_case("keep-alive", "keep-aliv"));
  // Both pairs below differ by 0x20, as the two cases of an ASCII letter do, so folding that bit
  // without a letter check would make them equal.
  EXPECT_FALSE(equal_ignoring_ascii_case("\xc3\xa9", "\xc3\x89"));  // é and É differ
  EXPECT_FALSE(equal_ignoring_ascii_case("[", "{"));                // 0x5B and 0x7B are no letters
  EXPECT_TRUE(starts_with_ignoring_ascii_case("<HTML>", "<html"));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("<ht", "<html"));
}

TEST(AppendHex, WritesTheLowDigitsInLowerCase) {
  std::string out;
  // Four digits drop the top byte 0xAB; two digits pad 7 to "07", added after the first result.
  append_hex(out, 0xABCDEF, 4);
  append_hex(out, 7, 2);
  EXPECT_EQ(out, "cdef07");
}

}  // namespace
}  // namespace base
