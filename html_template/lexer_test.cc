/*
 * Checks the lexer by writing its token list as one line of words. The first two tests compare
 * that line for valid and malformed input, where an error takes the place of the tokens. The last
 * one looks at the line numbers, which the written form leaves out.
 */
#include "html_template/lexer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace html_template {
namespace {

// The tokens as "kind:text" words, so a table can state them in one line.
std::string shape(std::string_view input) {
  const lex_result r = lex(input);
  if (!r.ok) {
    return "error " + std::to_string(r.error_line) + ": " + r.error;
  }
  std::string out;
  for (const token& t : r.tokens) {
    // Indexed by the numeric value of token_kind, so the order must match the enum exactly. A kind
    // added in the middle without its name here would shift all that follow.
    static const char* const names[] = {"text", "{{",  "}}",  "id",  "field", "var",
                                        "dot",  "str", "raw", "chr", "num",   "pipe",
                                        "(",    ")",   ",",   ":=",  "=",     "eof"};
    if (!out.empty()) {
      out += ' ';
    }
    out += names[static_cast<int>(t.kind)];
    // These kinds are named without their text, which also means that a trimming "{{- " looks the
    // same as "{{".
    const bool punctuation = t.kind == token_kind::eof || t.kind == token_kind::left_delim ||
                             t.kind == token_kind::right_delim || t.kind == token_kind::pipe ||
                             t.kind == token_kind::left_paren ||
                             t.kind == token_kind::right_paren || t.kind == token_kind::comma ||
                             t.kind == token_kind::declare || t.kind == token_kind::assign;
    if (!punctuation) {
      out += ':';
      out += t.text;
    }
  }
  return out;
}

TEST(Lexer, SplitsTextAndActionTokens) {
  struct test_case {
    const char* name;
    std::string_view in;
    std::string_view want;
  };
  // In "a  {{- 1 -}}\n b" the opening marker removes the two blanks after a, and the closing one
  // removes the line break and blank before b. In "{{-3}}" no blank follows the dash, so nothing
  // is trimmed and the number keeps its sign.
  const test_case cases[] = {
      {"plain text", "<p>hi</p>", "text:<p>hi</p> eof"},
      {"empty", "", "eof"},
      {"dot and field", "a{{.}}b{{.X.Y}}", "text:a {{ dot:. }} text:b {{ field:.X.Y }} eof"},
      {"variables", "{{$x := $}}{{$x.A}}", "{{ var:$x := var:$ }} {{ var:$x.A }} eof"},
      {"literals", R"({{"a\"b" `r` 'c' 12 -3 1.5e3 0x1F true}})",
       R"({{ str:"a\"b" raw:`r` chr:'c' num:12 num:-3 num:1.5e3 num:0x1F id:true }} eof)"},
      {"pipeline and parens", "{{(len .) | print}}", "{{ ( id:len dot:. ) pipe id:print }} eof"},
      {"comment makes no token", "a{{/* note */}}b", "text:a text:b eof"},
      {"trim markers", "a  {{- 1 -}}\n b", "text:a {{ num:1 }} text:b eof"},
      {"trimmed comment", "a \n{{- /* x */ -}}\n b", "text:a text:b eof"},
      {"dash without blank is a number", "{{-3}}", "{{ num:-3 }} eof"},
      {"stray closing braces are text", "a}}b", "text:a}}b eof"},
      {"newlines inside an action", "{{if\n.}}", "{{ id:if dot:. }} eof"},
      {"raw string spans lines", "{{`a\nb`}}", "{{ raw:`a\nb` }} eof"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(c.in), c.want);
  }
}

TEST(Lexer, ReportsMalformedActionsWithTheirLine) {
  struct test_case {
    const char* name;
    std::string_view in;
    std::string_view want;
  };
  const test_case cases[] = {
      {"stray open delimiter", "<p>\n{{ .\n</p>",
       "error 3: unrecognized character in action: '<' (in the action that begins on line 2)"},
      {"bad character on the line of its action", "\n{{ . # }}",
       "error 2: unrecognized character in action: '#'"},
      {"open delimiter at the end", "line1\nline2 {{", "error 2: unclosed action"},
      {"unclosed after tokens", "\n\n{{ if .", "error 3: unclosed action"},
      {"unclosed comment", "a\n{{/* no end", "error 2: unclosed comment"},
      {"comment with trailing text", "{{/* c */ x}}",
       "error 1: comment ends before closing delimiter"},
      {"unterminated string", "\n{{\"abc}}", "error 2: unterminated quoted string"},
      {"string cut by a newline", "{{\"a\nb\"}}", "error 1: unterminated quoted string"},
      {"unterminated raw string", "{{`abc}}", "error 1: unterminated raw quoted string"},
      {"bad number", "\n\n\n{{12ab}}", "error 4: bad number syntax: 12ab"},
      {"lone colon", "{{$x : 1}}", "error 1: expected :="},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(c.in), c.want);
  }
}

TEST(Lexer, GivesEachTokenItsLine) {
  const lex_result r = lex("a\nb{{.}}\n\n{{ 1\n 2 }}");
  ASSERT_TRUE(r.ok);
  std::vector<int> lines;
  for (const token& t : r.tokens) {
    lines.push_back(t.line);
  }
  // text a\nb, {{, ., }}, text \n\n, {{, 1, 2, }}, eof
  EXPECT_EQ(lines, (std::vector<int>{1, 2, 2, 2, 2, 4, 4, 5, 5, 5}));
}

}  // namespace
}  // namespace html_template
