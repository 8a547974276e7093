/*
 * Runs template pages through the whole chain, from text to parsed trees to the escaped program to
 * output, and compares the resulting string. One helper does the chaining and folds a failure at
 * any stage into its return value, so the tables below can state success and failure alike as
 * plain text. The first test covers pages that run to their end, the second those that stop part
 * way.
 */
#include "html_template/executor.h"

#include <string>

#include <gtest/gtest.h>

#include "html_template/parser.h"

namespace html_template {
namespace {

// The prefix tells which stage failed. Only an execution failure also carries output, set before
// "|error: ", because the earlier stages stop before anything is written.
std::string run(std::string_view page) {
  tree_map set;
  if (std::optional<parse_error> e = parse("t", page, set)) {
    return "parse error: " + e->message;
  }
  escape_result r = escape(set, "t");
  if (!r.ok) {
    return "escape error: " + r.error;
  }
  std::string out;
  if (std::optional<std::string> e = execute(r.program, out)) {
    return out + "|error: " + *e;
  }
  return out;
}

TEST(Executor, RunsControlStructuresOnTheEmptyValueSet) {
  struct test_case {
    const char* name;
    std::string_view page;
    std::string_view want;
  };
  // Some rows rest on less obvious rules. 'a' prints 97 because a character constant is an
  // integer. In {{1 | eq 1}} the piped value becomes the last argument, giving eq 1 1. An
  // assignment inside {{if}} changes the outer variable, so the last {{$x}} prints c.
  const test_case cases[] = {
      {"if on dot is false", "{{if .}}yes{{else}}no{{end}}", "no"},
      {"if on a field is false", "{{if .User.Name}}yes{{end}}", ""},
      {"else if chain", "{{if .}}a{{else if 0}}b{{else if \"x\"}}c{{else}}d{{end}}", "c"},
      {"with on dot takes else", "{{with .}}w{{else}}e{{end}}", "e"},
      {"with a literal sets dot", "{{with \"v\"}}[{{.}}]{{end}}", "[v]"},
      {"else with", "{{with .A}}a{{else with 3}}{{.}}{{end}}", "3"},
      {"range runs zero times", "{{range .}}x{{end}}|{{range $i, $e := .Items}}{{$i}}{{end}}", "|"},
      {"range else", "{{range .}}x{{else}}empty{{end}}", "empty"},
      {"values print nothing", "a{{.}}b{{.X.Y}}c{{$}}d{{$.Z}}e", "abcde"},
      {"literals print themselves",
       "{{1}} {{-2}} {{1.5}} {{true}} {{'a'}} {{`r`}} {{\"s\"}} {{0x10}}",
       "1 -2 1.5 true 97 r s 16"},
      {"variables", "{{$x := \"a\"}}{{$x}}{{$x = \"b\"}}{{$x}}{{if 1}}{{$x = \"c\"}}{{end}}{{$x}}",
       "abc"},
      {"declaration prints nothing", "{{$x := 5}}", ""},
      {"pipeline passes the last argument", "{{\"abc\" | len}} {{1 | eq 1}}", "3 true"},
      {"parentheses", "{{print (len \"ab\") (not .)}}", "2 true"},
      {"and and or", "{{and 1 0 2}} {{or 0 \"\" \"z\"}} {{or . 0}}", "0 z 0"},
      {"template with an argument", "{{define \"x\"}}[{{.}}]{{end}}{{template \"x\" \"<v>\"}}",
       "[&lt;v&gt;]"},
      {"template without an argument has no dot",
       "{{define \"x\"}}[{{.}}]{{end}}{{template \"x\"}}", "[]"},
      {"template sees only its own variables",
       "{{define \"x\"}}{{$}}{{end}}{{$a := 1}}{{template \"x\" 2}}", "2"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.page), c.want);
  }
}

TEST(Executor, StopsAtAFailingActionKeepingTheOutputSoFar) {
  struct test_case {
    const char* name;
    std::string_view page;
    std::string_view want;
  };
  // A want of the form "output|error: ..." pins both the text kept and the line reported. In
  // "1{{not 1 2}}2" the trailing 2 must not appear. The first row never reaches execution, since
  // the parser already rejects a field on a literal.
  const test_case cases[] = {
      {"field of a string", "ab\n{{\"s\".X}}", "parse error: unexpected \".X\" after term"},
      {"field of a with value", "ab\n{{with \"s\"}}{{.X}}{{end}}cd",
       "ab\n|error: t:2: can't evaluate field X in type string"},
      {"range over a string", "x{{range \"abc\"}}{{end}}",
       "x|error: t:1: range can't iterate over abc"},
      {"failing function", "1{{not 1 2}}2",
       "1|error: t:1: error calling not: wrong number of args for not: want 1 got 2"},
      {"comparison of unlike kinds", "{{eq 1 \"1\"}}",
       "|error: t:1: error calling eq: incompatible types for comparison"},
      {"endless recursion", "{{define \"r\"}}a{{template \"r\"}}{{end}}{{template \"r\"}}",
       std::string_view()},
      {"error inside a called template names it",
       "{{define \"inner\"}}\n\n{{len 3}}{{end}}x{{template \"inner\"}}",
       "x\n\n|error: inner:3: error calling len: len of type int"},
      {"error in a copy for another place names the template as defined",
       "{{define \"a$b\"}}{{len 3}}{{end}}<p title=\"{{template \"a$b\"}}\">",
       "<p title=\"|error: a$b:1: error calling len: len of type int"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty want marks the recursion row, whose output is too long to spell out. No other row
    // may leave want empty, or it would be checked against the recursion message.
    if (c.want.empty()) {
      const std::string got = run(c.page);
      EXPECT_NE(got.find("|error: r:1: exceeded maximum template depth (100)"), std::string::npos)
          << got;
      EXPECT_EQ(got.substr(0, 3), "aaa");  // the calls before the limit produced their text
      continue;
    }
    EXPECT_EQ(run(c.page), c.want);
  }
}

}  // namespace
}  // namespace html_template
