/*
 * Checks the literal decoders against expected results, with an empty optional standing for
 * rejection. The tables run in loops that name the current input on failure, and the numeric one
 * compares kind and text together, so that an integer where a float is expected fails.
 */
#include "html_template/literals.h"

#include <string>

#include <gtest/gtest.h>

namespace html_template {
namespace {

TEST(Unquote, DecodesEachEscape) {
  struct test_case {
    std::string_view in;
    std::optional<std::string> want;
  };
  // Raw strings hand the backslashes to `unquote` unprocessed. \777 is 511, too large for a byte;
  // D800 is a surrogate and 110000 lies one past the last code point.
  const test_case cases[] = {
      {"plain", "plain"},
      {R"(a\nb\tc\\d\"e\'f)", "a\nb\tc\\d\"e'f"},
      {R"(\a\b\f\r\v)", "\a\b\f\r\v"},
      {R"(\101\x42)", "AB"},
      {R"(\u00e9)", "\xC3\xA9"},
      {R"(\U0001F600)", "\xF0\x9F\x98\x80"},
      {R"(\q)", std::nullopt},
      {R"(\x4)", std::nullopt},
      {R"(\777)", std::nullopt},
      {R"(\uD800)", std::nullopt},
      {R"(\U00110000)", std::nullopt},
      {"ends with \\", std::nullopt},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(unquote(c.in), c.want);
  }
}

TEST(SingleCodePoint, TakesExactlyOneCharacter) {
  EXPECT_EQ(single_code_point("a"), 97);
  EXPECT_EQ(single_code_point("\xC3\xA9"), 0xE9);
  EXPECT_EQ(single_code_point("\xF0\x9F\x98\x80"), 0x1F600);
  EXPECT_EQ(single_code_point("ab"), std::nullopt);
  EXPECT_EQ(single_code_point(""), std::nullopt);
  // C3 announces a two-byte character, but the second byte is absent.
  EXPECT_EQ(single_code_point("\xC3"), std::nullopt);
}

TEST(ParseNumber, ReadsIntegersAndFloats) {
  struct test_case {
    std::string_view in;
    std::string_view want;  // kind and text, or "none"
  };
  // The long decimals straddle the signed 64-bit limits: 9223372036854775808 fits only with its
  // minus.
  const test_case cases[] = {
      {"42", "int 42"},
      {"-7", "int -7"},
      {"+7", "int 7"},
      {"1_000", "int 1000"},
      {"0x1F", "int 31"},
      {"-0x10", "int -16"},
      {"9223372036854775807", "int 9223372036854775807"},
      {"-9223372036854775808", "int -9223372036854775808"},
      {"9223372036854775808", "none"},
      {"0x8000000000000000", "none"},
      {"1.5", "float 1.5"},
      {"-2.5e3", "float -2500"},
      {".5", "float 0.5"},
      {"0x", "none"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    std::optional<value> v = parse_number(c.in);
    EXPECT_EQ(v ? std::string(v->kind_name()) + " " + v->text() : "none", c.want);
  }
}

}  // namespace
}  // namespace html_template
