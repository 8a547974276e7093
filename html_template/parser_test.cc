/*
 * Tests the parser through its public entry point, parse, by looking at the error it returns or at
 * the trees it leaves in the map. Error cases go through error_of, which turns a result into one
 * string that a table can hold. The other tests keep a map of their own, some across several calls
 * as if several files were loaded, and then inspect the nodes. An empty optional means success,
 * which is why good parses are wrapped in ASSERT_FALSE.
 */
#include "html_template/parser.h"

#include <string>

#include <gtest/gtest.h>

namespace html_template {
namespace {

// Gives "line: message", or "ok" when the text parses. Each call starts from an empty map, so no
// case sees another's templates.
std::string error_of(std::string_view text) {
  tree_map set;
  std::optional<parse_error> e = parse("t", text, set);
  return e ? std::to_string(e->line) + ": " + e->message : "ok";
}

TEST(Parser, ReportsErrorsWithTheirLine) {
  struct test_case {
    const char* name;
    std::string_view in;
    std::string_view want;
  };
  const test_case cases[] = {
      {"stray end", "a\n\n{{end}}", "3: unexpected {{end}}"},
      {"stray else", "a\n{{else}}", "2: unexpected {{else}}"},
      {"if without end", "\n{{if .}}\nx", "2: unexpected EOF: {{if}} has no {{end}}"},
      {"range else without end", "{{range .}}{{else}}",
       "1: unexpected EOF: {{range}} has no {{end}}"},
      {"two elses", "{{range .}}{{else}}\n{{else}}{{end}}",
       "2: unexpected {{else}} after {{else}}"},
      {"define without end", "{{define \"a\"}}x", "1: unexpected EOF: {{define}} has no {{end}}"},
      {"else in define", "{{define \"a\"}}{{else}}{{end}}", "1: unexpected {{else}} in define"},
      {"nested define", "{{if .}}{{define \"a\"}}{{end}}{{end}}",
       "1: {{define}} is allowed only at the top level"},
      {"if without value", "{{if}}{{end}}", "1: missing value for if"},
      {"empty action", "{{ }}", "1: missing value for command"},
      {"unknown function", "{{foo .}}", "1: function \"foo\" not defined"},
      {"undefined variable", "\n{{$x}}", "2: undefined variable \"$x\""},
      {"variable out of its scope", "{{if .}}{{$x := 1}}{{end}}{{$x}}",
       "1: undefined variable \"$x\""},
      {"assignment to an undeclared variable", "{{$y = 1}}", "1: undefined variable \"$y\""},
      {"unquoted template name", "{{template x}}",
       "1: unexpected \"x\" in template: want a quoted name"},
      {"value in a later stage", "{{. | .}}", "1: non executable command in pipeline stage 2"},
      {"argument to a value", "{{\"a\" 1}}", "1: can't give argument to non-function"},
      {"nil alone", "{{nil}}", "1: nil is not a command"},
      {"bad escape", "{{\"\\q\"}}", "1: invalid syntax in \"\\q\""},
      {"two characters", "{{'ab'}}", "1: malformed character constant: 'ab'"},
      {"number out of range", "{{9223372036854775808}}",
       "1: bad number syntax: 9223372036854775808"},
      {"unclosed parenthesis", "{{(len .}}", "1: unexpected \"}}\" in parenthesized pipeline"},
      {"operands without a blank", "{{print \"a\"\"b\"}}", "1: missing space before \"\"b\"\""},
      {"keyword as operand", "{{print end}}", "1: unexpected \"end\" in operand"},
      {"field on a literal", "{{\"a\".B}}", "1: unexpected \".B\" after term"},
      {"lexer errors pass through", "ok\n{{", "2: unclosed action"},
      {"every construct",
       "{{$a := 1}}{{$a = 2}}{{if $a}}x{{else if .}}y{{else}}z{{end}}"
       "{{range $i, $e := .}}{{$i}}{{$e}}{{else}}n{{end}}{{with .X}}{{.}}{{else with 1}}{{end}}"
       "{{block \"b\" .}}{{template \"b\"}}{{end}}{{(print 1).X}}{{print | len}}",
       "ok"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT lets the remaining rows run after a mismatch, and the trace names the row that
    // failed.
    EXPECT_EQ(error_of(c.in), c.want);
  }
}

TEST(Parser, RefusesNestingDeeperThanItsLimit) {
  std::string deep;
  for (int k = 0; k < 150; ++k) {
    deep += "{{if .}}";
  }
  for (int k = 0; k < 150; ++k) {
    deep += "{{end}}";
  }
  EXPECT_EQ(error_of(deep), "1: nesting too deep");
  EXPECT_EQ(error_of("{{if .}}{{if .}}{{end}}{{end}}"), "ok");
}

TEST(Parser, AddsTheFileTemplateAndItsDefinitions) {
  tree_map set;
  ASSERT_FALSE(parse("page", "a{{define \"x\"}}X{{end}}{{block \"y\" .}}Y{{end}}", set));
  // The three are the page itself, the define and the block.
  ASSERT_EQ(set.size(), 3u);
  ASSERT_TRUE(set.contains("x"));
  ASSERT_TRUE(set.contains("y"));
  const node_list& page = set.at("page").root;
  // The size checks are ASSERTs because the indexing after them would otherwise read past the end
  // of the list.
  ASSERT_EQ(page.size(), 2u);  // the text and the call of the block; the define leaves nothing
  EXPECT_EQ(page[0].text, "a");
  EXPECT_EQ(page[1].type, node::kind::call);
  EXPECT_EQ(page[1].text, "y");
  ASSERT_EQ(set.at("y").root.size(), 1u);
  EXPECT_EQ(set.at("y").root[0].text, "Y");
}

// One map is carried through several parses, so each call meets what the earlier ones defined.
TEST(Parser, ReplacesATemplateOnlyWithOneThatHasABody) {
  tree_map set;
  ASSERT_FALSE(parse("a", "{{define \"x\"}}first{{end}}", set));
  ASSERT_FALSE(parse("b", "{{define \"x\"}}  \n  {{end}}", set));
  ASSERT_EQ(set.at("x").root.size(), 1u);
  EXPECT_EQ(set.at("x").root[0].text, "first");  // a blank definition does not replace
  ASSERT_FALSE(parse("c", "{{define \"x\"}}second{{end}}", set));
  EXPECT_EQ(set.at("x").root[0].text, "second");
  // A file whose own text is blank keeps a template of its name defined before.
  ASSERT_FALSE(parse("d", "{{define \"d\"}}defined{{end}}\n", set));
  EXPECT_EQ(set.at("d").root[0].text, "defined");
}

TEST(Parser, LeavesTheSetAsItWasOnFailure) {
  tree_map set;
  ASSERT_FALSE(parse("a", "A", set));
  // The define of "x" is complete before {{if}} fails for want of a value, so this shows that
  // finished definitions are held back as well.
  ASSERT_TRUE(parse("b", "{{define \"x\"}}X{{end}}{{if}}", set));
  EXPECT_EQ(set.size(), 1u);
  EXPECT_TRUE(set.contains("a"));
}

// Checks the shape of the trees: the second if is the only node in the first one's else_list, and
// the final {{else}} belongs to that inner if. One {{end}} closes both.
TEST(Parser, ChainsElseIfIntoTheElseBranch) {
  tree_map set;
  ASSERT_FALSE(parse("t", "{{if 1}}a{{else if 2}}b{{else}}c{{end}}", set));
  const node_list& root = set.at("t").root;
  ASSERT_EQ(root.size(), 1u);
  ASSERT_EQ(root[0].type, node::kind::if_node);
  ASSERT_EQ(root[0].else_list.size(), 1u);
  const node& inner = root[0].else_list[0];
  EXPECT_EQ(inner.type, node::kind::if_node);
  ASSERT_EQ(inner.list.size(), 1u);
  EXPECT_EQ(inner.list[0].text, "b");
  ASSERT_EQ(inner.else_list.size(), 1u);
  EXPECT_EQ(inner.else_list[0].text, "c");
}

}  // namespace
}  // namespace html_template
