/*
 * Pins the exact text of logged durations and escaped strings, mostly at the edges where the form
 * changes. Two tables go through the functions that return a new string, and a last test covers
 * the one that appends to a string already begun.
 */
#include "server/layers/log_format.h"

#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(FormatLatency, WritesEachUnitWithoutTrailingZeros) {
  struct test_case {
    std::chrono::nanoseconds in;
    std::string_view want;
  };
  // The pairs around a limit matter most: 999 ns and 1000 ns change the unit, while 59.999999999 s
  // keeps its fraction and 60.5 s loses it. 12'000'001 ns shows that zeros between the point and
  // the last digit survive.
  const test_case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1000ns, "1µs"},
      {1500ns, "1.5µs"},
      {1001ns, "1.001µs"},
      {999'999ns, "999.999µs"},
      {1ms, "1ms"},
      {12'003'000ns, "12.003ms"},
      {12'000'001ns, "12.000001ms"},
      {1s, "1s"},
      {1'500'000'000ns, "1.5s"},
      {1'000'000'001ns, "1.000000001s"},
      {59s + 999'999'999ns, "59.999999999s"},
      {60s, "1m0s"},
      {60s + 500ms, "1m0s"},  // above a minute: whole seconds only
      {75'500ms, "1m15s"},
      {125s, "2m5s"},
      {3600s, "1h0m0s"},
      {3661s, "1h1m1s"},
      {100h + 5s, "100h0m5s"},
      {-1500ns, "-1.5µs"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.in.count());
    EXPECT_EQ(server::layers::format_latency(c.in), c.want);
  }
}

TEST(QuotePath, EscapesWhatIsNotPrintable) {
  struct test_case {
    const char* name;
    std::string_view in;
    std::string_view want;
  };
  // The row of control characters gives its length, 4, because its first byte is NUL and would
  // otherwise end the text. Expected values are raw strings where the backslashes themselves are
  // the output, and ordinary ones where real UTF-8 bytes must come through. Malformed sequences
  // expect one \x escape for each byte.
  const test_case cases[] = {
      {"plain", "/getTasks?a=1", R"("/getTasks?a=1")"},
      {"quote and backslash", R"(/a"b\c)", R"("/a\"b\\c")"},
      {"c escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other controls and del", std::string_view("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"printable utf-8 kept", "/caf\xc3\xa9/\xe6\x97\xa5/\xf0\x9f\x98\x80",
       "\"/caf\xc3\xa9/\xe6\x97\xa5/\xf0\x9f\x98\x80\""},
      {"no-break space", "\xc2\xa0", R"("\u00a0")"},
      {"line separator", "\xe2\x80\xa8", R"("\u2028")"},
      {"zero width space is a format character", "\xe2\x80\x8b", R"("\u200b")"},
      {"c1 control", "\xc2\x85", R"("\u0085")"},
      {"unassigned above ffff", "\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"replacement character kept", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"stray byte", "a\xffz", R"("a\xffz")"},
      {"cut sequence", "\xe2\x80", R"("\xe2\x80")"},
      {"overlong", "\xc0\xaf", R"("\xc0\xaf")"},
      {"surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"above 10ffff", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"empty", "", R"("")"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(server::layers::quote_path(c.in), c.want);
  }
}

TEST(AppendEscaped, AddsTheEscapedFormWithoutQuotes) {
  // The text already present must survive both calls, and no quotes may appear around either
  // piece.
  std::string out = "GET ";
  server::layers::append_escaped(out, "/a\"b\xff");
  server::layers::append_escaped(out, "?x=\n");
  EXPECT_EQ(out, R"(GET /a\"b\xff?x=\n)");
}

}  // namespace
