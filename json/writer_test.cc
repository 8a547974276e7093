/*
 * Compares the result of `quote` with the exact expected bytes, surrounding quotes included, for
 * plain, escaped and invalid input.
 */
#include "json/writer.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace json {
namespace {

TEST(JsonQuote, EscapesEachByteClassByItsRule) {
  struct test_case {
    const char* name;
    std::string in;
    std::string_view want;
  };
  const test_case cases[] = {
      {"plain", "Run 5k", R"("Run 5k")"},
      {"empty", "", R"("")"},
      {"html-sensitive", R"(<b> & "x")", R"("\u003cb\u003e \u0026 \"x\"")"},
      {"short escapes", "\\\n\r\t", R"("\\\n\r\t")"},
      {"other controls", "\b\f\x01\x1f", R"("\u0008\u000c\u0001\u001f")"},
      {"NUL", std::string("a\0b", 3), R"("a\u0000b")"},
      {"slash and DEL as they are", "/\x7f", "\"/\x7f\""},
      {"line and paragraph separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       R"("a\u2028b\u2029")"},
      {"other valid UTF-8 as it is", "\xc3\xa9\xe2\x80\xa7\xf0\x9f\x98\x80",
       "\"\xc3\xa9\xe2\x80\xa7\xf0\x9f\x98\x80\""},
      {"stray byte", "a\xffz", R"("a\ufffdz")"},
      {"cut sequence", "\xe2\x80", R"("\ufffd\ufffd")"},
      {"cut sequence at the start", "\xe2\x80z", R"("\ufffd\ufffdz")"},
      {"overlong", "\xc0\x80", R"("\ufffd\ufffd")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"lone continuation", "\x80", R"("\ufffd")"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote(c.in), c.want);
  }
}

}  // namespace
}  // namespace json
