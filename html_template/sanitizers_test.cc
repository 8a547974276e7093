/*
 * Checks the two public functions against tables of inputs and exact expected results. Each table
 * is walked by one loop that labels its row before comparing, so a new rule needs just a new row.
 * The private routines are reached only through sanitize, one escaper at a time; chains of
 * escapers are not covered here.
 */
#include "html_template/sanitizers.h"

#include <string>

#include <gtest/gtest.h>

namespace html_template {
namespace {

TEST(Sanitize, RewritesEachPlaceByItsRule) {
  // `in` is a value and not text because js_value writes by type: of_int(-5) gives " -5 " with
  // blanks, while a string gets quotes. `name` serves only to label a failure.
  struct test_case {
    const char* name;
    escaper e;
    value in;
    std::string_view want;
  };
  // Takes a string_view so that a row can give an explicit length: the NUL row passes 3, as a bare
  // literal would be cut off at its NUL.
  const auto s = [](std::string_view v) { return value::of_string(std::string(v)); };
  // The expected text of the NUL row is split in two literals because the "b" would otherwise be
  // read as a further digit of "\xBD". Rows often come in pairs that show both sides of a rule,
  // such as a style escape with and without a hex digit after it.
  const test_case cases[] = {
      {"html specials", escaper::html, s("<a href='x'>&\"+"),
       "&lt;a href=&#39;x&#39;&gt;&amp;&#34;&#43;"},
      {"html keeps blanks", escaper::html, s("a b=c"), "a b=c"},
      {"html replaces NUL", escaper::html, s(std::string_view("a\0b", 3)),
       "a\xEF\xBF\xBD"
       "b"},
      {"unquoted value escapes blanks", escaper::html_unquoted, s("a b\t=`"),
       "a&#32;b&#9;&#61;&#96;"},
      {"attribute name lowered", escaper::attr_name, s("Title"), "title"},
      {"attribute name with a bad byte", escaper::attr_name, s("a b"), "unsafe-value"},
      {"event attribute name", escaper::attr_name, s("onload"), "unsafe-value"},
      {"url attribute name", escaper::attr_name, s("href"), "unsafe-value"},
      {"safe scheme", escaper::url_filter, s("HTTPS://x/y"), "HTTPS://x/y"},
      {"script scheme", escaper::url_filter, s("JavaScript:alert(1)"), "#unsafe-value"},
      {"colon after a slash is no scheme", escaper::url_filter, s("/a:b"), "/a:b"},
      {"normalize keeps reserved", escaper::url_normalize, s("/a b?c=d&e#f%41"),
       "/a%20b?c=d&e#f%41"},
      {"normalize encodes non-ASCII", escaper::url_normalize, s("\xC3\xA9\"<"), "%C3%A9%22%3C"},
      {"query escapes reserved", escaper::url_query, s("a&b=c/d"), "a%26b%3Dc%2Fd"},
      {"script string", escaper::js_value, s("a\"</x>\n\xE2\x80\xA8"),
       R"("a\"\u003c/x\u003e\n\u2028")"},
      {"script number", escaper::js_value, value::of_int(-5), " -5 "},
      {"script bool", escaper::js_value, value::of_bool(false), " false "},
      {"inside a script string", escaper::js_string, s("'\"\\/`&"),
       R"(\u0027\u0022\\\/\u0060\u0026)"},
      {"inside a template literal", escaper::js_template, s("${x}"), R"(\u0024\u007bx\u007d)"},
      {"inside a regexp", escaper::js_regexp, s("a.b*"), R"(a\.b\*)"},
      {"empty regexp", escaper::js_regexp, s(""), "(?:)"},
      {"safe style value", escaper::css_value, s("#fff 10px"), "#fff 10px"},
      {"style value with a call", escaper::css_value, s("expression(alert(1))"), "unsafe-value"},
      {"style value with a semicolon", escaper::css_value, s("red;x:y"), "unsafe-value"},
      {"inside a style string", escaper::css_string, s("a\"b)c"), "a\\22 b\\29 c"},
      {"inside a style string, no hex after", escaper::css_string, s("<x"), "\\3cx"},
      {"comment", escaper::elide, s("anything"), ""},
  };
  for (const test_case& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run can report several rows; the
    // trace tells them apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize(c.e, c.in), c.want);
  }
}

TEST(ClassifyAttribute, JudgesByName) {
  struct test_case {
    std::string_view name;
    attribute_kind want;
  };
  // Upper-case rows show that case is ignored, and the prefixed ones that "data-" and "xlink:" are
  // cut off before the name is judged.
  const test_case cases[] = {
      {"onclick", attribute_kind::script},   {"ONLOAD", attribute_kind::script},
      {"style", attribute_kind::style},      {"href", attribute_kind::url},
      {"SRC", attribute_kind::url},          {"xlink:href", attribute_kind::url},
      {"data-src", attribute_kind::url},     {"data-user-url", attribute_kind::url},
      {"class", attribute_kind::plain},      {"title", attribute_kind::plain},
      {"data-style", attribute_kind::style},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_attribute(c.name), c.want);
  }
}

}  // namespace
}  // namespace html_template
