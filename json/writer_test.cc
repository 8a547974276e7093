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

TEST(JsonArray, WritesEmptyListAsNullOrBracketsAndEachElementOnItsLine) {
  struct test_case {
    const char* name;
    std::vector<std::int64_t> list;
    empty_list empty;
    std::string_view want;
  };
  const test_case cases[] = {
      {"empty as null", {}, empty_list::null, "null"},
      {"empty as brackets", {}, empty_list::brackets, "[]"},
      {"elements, null rule", {1, -2}, empty_list::null, "[\n    1,\n    -2\n]"},
      {"elements, brackets rule", {1, -2}, empty_list::brackets, "[\n    1,\n    -2\n]"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    layout out(0);
    put_array(out, c.list, c.empty, [](layout& o, std::int64_t v) { o.integer(v); });
    EXPECT_EQ(out.take(), c.want);
  }
}

TEST(JsonArray, SizeIsTheOverheadPlusEachElementsSize) {
  const std::vector<std::string> list = {"a", "bcd"};
  EXPECT_EQ(array_size(list, 10, [](const std::string& v) { return v.size(); }), 14u);
  EXPECT_EQ(array_size(std::vector<std::string>{}, 10, [](const std::string&) { return 99; }), 10u);
}

TEST(JsonOneMemberObject, HoldsWhatTheCallbackWritesUnderTheKey) {
  EXPECT_EQ(one_member_object("error", 0, [](layout& o) { o.text("no <such> row"); }),
            "{\n    \"error\": \"no \\u003csuch\\u003e row\"\n}");
  const std::vector<std::int64_t> empty;
  EXPECT_EQ(one_member_object("tasks", 0,
                              [&](layout& o) {
                                put_array(o, empty, empty_list::brackets,
                                          [](layout&, std::int64_t) {});
                              }),
            "{\n    \"tasks\": []\n}");
}

}  // namespace
}  // namespace json
