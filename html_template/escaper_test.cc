/*
 * Tests the escaper through what a page finally prints. render takes a page through parse, escape
 * and execute, and turns a failure at any stage into text, so one table of names, pages and wanted
 * strings covers both good and failing pages. check runs such a table. Pages run with no value as
 * their dot, so {{if .}} takes its else branch and {{range .}} runs its body zero times. The last
 * test looks at the escaped program itself, because its keys and copies don't show in the output.
 */
#include "html_template/escaper.h"

#include <string>

#include <gtest/gtest.h>

#include "html_template/executor.h"
#include "html_template/parser.h"

namespace html_template {
namespace {

// Parses `page` as "index.html", escapes and runs it: the output, or "error: " and the text.
std::string render(std::string_view page) {
  tree_map set;
  // Each stage has its own prefix, so a page expected to fail in the escaper can't pass by failing
  // in the parser or the executor.
  if (std::optional<parse_error> e = parse("index.html", page, set)) {
    return "parse error: " + e->message;
  }
  escape_result r = escape(set, "index.html");
  if (!r.ok) {
    return "error: " + r.error;
  }
  std::string out;
  // On failure the output written so far is dropped and only the error is compared.
  if (std::optional<std::string> e = execute(r.program, out)) {
    return "execute error: " + *e;
  }
  return out;
}

// The views refer to string literals, which outlive the tables.
struct test_case {
  const char* name;
  std::string_view page;
  std::string_view want;
};

// Runs the half-open range of cases. EXPECT_EQ doesn't stop the loop, so one run reports each
// failing case, and the trace adds the case's name to its report.
void check(const test_case* begin, const test_case* end) {
  for (const test_case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(render(c->page), c->want);
  }
}

// Only the comment goes, not the line breaks around it: "a\n", comment, "\nb" leaves two newlines.
// A comment ends at the first "-->", even when another dash stands before it. Titles and scripts
// have no HTML comments, so there the same characters are text: a title writes its "<" as an
// entity, a script keeps it.
TEST(Escaper, LeavesOutHtmlComments) {
  const test_case cases[] = {
      {"inline", "a<!-- note -->b", "ab"},
      {"over lines", "a\n<!--\n one\n two\n-->\nb", "a\n\nb"},
      {"two in a row", "<!-- a --><!-- b -->c", "c"},
      {"with an action inside", "x<!-- {{\"shown?\"}} -->y", "xy"},
      {"dashes inside", "a<!-- - -- --->b", "ab"},
      {"not a comment in a title", "<title><!-- t --></title>", "<title>&lt;!-- t --></title>"},
      {"not a comment in a script", "<script>a<!-- b</script>", "<script>a<!-- b</script>"},
  };
  check(std::begin(cases), std::end(cases));
}

// What follows the "<" decides: "<p" opens a tag, but "< p" and "</ p" open nothing. The ">" is
// left alone, hence "&lt; p>". Inside a title or textarea only the element's own end tag counts as
// markup, so <i> becomes "&lt;i>" there. Scripts and attribute values keep their "<", since it
// opens no tag in them.
TEST(Escaper, WritesALessThanThatOpensNothingAsAnEntity) {
  const test_case cases[] = {
      {"comparison", "a < b", "a &lt; b"},
      {"no blanks", "1<2", "1&lt;2"},
      {"at the start", "<3 you", "&lt;3 you"},
      {"at the end", "x <", "x &lt;"},
      {"blank after", "< p>", "&lt; p>"},
      {"end tag with blank", "</ p>", "&lt;/ p>"},
      {"processing instruction", "<?xml?>", "&lt;?xml?>"},
      {"other declaration", "<!x>", "&lt;!x>"},
      {"doctype kept", "<!DOCTYPE html>", "<!DOCTYPE html>"},
      {"lowercase doctype kept", "<!doctype html>", "<!doctype html>"},
      {"tags kept", "<p class=\"a\">t</p><br/>", "<p class=\"a\">t</p><br/>"},
      {"in a title", "<title>a<b</title>", "<title>a&lt;b</title>"},
      {"tag in a title", "<TITLE><i>x</i></TITLE>", "<TITLE>&lt;i>x&lt;/i></TITLE>"},
      {"in a textarea", "<textarea><p></textarea>", "<textarea>&lt;p></textarea>"},
      {"kept in a script", "<script>if (a<b) {}</script>", "<script>if (a<b) {}</script>"},
      {"kept in an attribute", "<p title=\"a<b\">", "<p title=\"a<b\">"},
  };
  check(std::begin(cases), std::end(cases));
}

// A script's block comment over several lines must leave a newline, because JavaScript may end a
// statement at that line break; CSS has no such rule, so a blank will do. Telling a comment from a
// regular expression depends on what precedes the slash: after "x = a" it divides, after "=" or
// "return" it opens an expression. In /a\/\/b[/]/g neither the escaped slashes nor the one in
// brackets ends it. The onclick case ends with two blanks: the one before the comment and the one
// replacing it.
TEST(Escaper, RemovesScriptAndStyleComments) {
  const test_case cases[] = {
      {"script line comment keeps the line break", "<script>a // c\nb</script>",
       "<script>a \nb</script>"},
      {"script line comment ended by the element", "<script>a // c</script>",
       "<script>a </script>"},
      {"script block comment becomes a blank", "<script>a/* c */b</script>",
       "<script>a b</script>"},
      {"script block comment over lines becomes a newline", "<script>a/* c\n d\n */b</script>",
       "<script>a\nb</script>"},
      {"comment marks inside strings stay", "<script>s = '//x' + \"/*y*/\" + `//z`</script>",
       "<script>s = '//x' + \"/*y*/\" + `//z`</script>"},
      {"regular expression with slashes", "<script>r = /a\\/\\/b[/]/g; // c\n</script>",
       "<script>r = /a\\/\\/b[/]/g; \n</script>"},
      {"division is not a regular expression", "<script>x = a / b; y = 1 // c\n</script>",
       "<script>x = a / b; y = 1 \n</script>"},
      {"regular expression after return", "<script>return /x/ // c\n</script>",
       "<script>return /x/ \n</script>"},
      {"style block comment becomes a blank", "<style>p{/* c */color:red}</style>",
       "<style>p{ color:red}</style>"},
      {"style block comment over lines is still a blank", "<style>p{/* c\n */color:red}</style>",
       "<style>p{ color:red}</style>"},
      {"style line comment", "<style>p{} // c\nq{}</style>", "<style>p{} \nq{}</style>"},
      {"style strings keep their marks", "<style>p{content:\"/*x*/\"}</style>",
       "<style>p{content:\"/*x*/\"}</style>"},
      {"script attribute", "<a onclick=\"f() /* c */\">x</a>", "<a onclick=\"f()  \">x</a>"},
      {"style attribute", "<p style='color:red/* c */'>x</p>", "<p style='color:red '>x</p>"},
      {"text after the element is text again", "<script>a</script>1<2", "<script>a</script>1&lt;2"},
  };
  check(std::begin(cases), std::end(cases));
}

// These failures are found after the whole page has been walked, from the context it ended in, so
// the message names the template but no line. An attribute name, or a "=" with no value yet, still
// counts as inside a tag. So does "</script" without its ">", which has already left the script.
// The last case shows that properly closed elements pass.
TEST(Escaper, FailsAPageThatDoesNotEndInText) {
  const test_case cases[] = {
      {"inside a tag", "<p", "error: index.html: ends in a non-text context: inside a tag"},
      {"after an attribute name", "<p class",
       "error: index.html: ends in a non-text context: inside a tag"},
      {"before a value",
       "<p class=", "error: index.html: ends in a non-text context: inside a tag"},
      {"inside a quoted value", "<a href=\"x",
       "error: index.html: ends in a non-text context: inside an attribute value"},
      {"inside a single-quoted value", "<a title='x",
       "error: index.html: ends in a non-text context: inside an attribute value"},
      {"inside an unquoted value", "<a title=x",
       "error: index.html: ends in a non-text context: inside an attribute value"},
      {"inside a comment", "a<!-- b",
       "error: index.html: ends in a non-text context: inside an HTML comment"},
      {"inside a script", "<script>x()",
       "error: index.html: ends in a non-text context: inside a script element"},
      {"inside a script comment", "<script>/* x",
       "error: index.html: ends in a non-text context: inside a script element"},
      {"inside a style", "<style>p{}",
       "error: index.html: ends in a non-text context: inside a style element"},
      {"inside a title", "<title>t",
       "error: index.html: ends in a non-text context: inside a title element"},
      {"inside a textarea", "<textarea>t",
       "error: index.html: ends in a non-text context: inside a textarea element"},
      {"inside an end tag", "<script></script",
       "error: index.html: ends in a non-text context: inside a tag"},
      {"closed elements are fine", "<script></script><style></style><title></title>",
       "<script></script><style></style><title></title>"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(Escaper, EscapesWhatAnActionPrintsForItsPlace) {
  const test_case cases[] = {
      {"text", "{{\"<b>\"}}", "&lt;b&gt;"},
      {"text entities", "{{\"a&b'c\\\"\"}}", "a&amp;b&#39;c&#34;"},
      {"title", "<title>{{\"<\"}}</title>", "<title>&lt;</title>"},
      {"quoted attribute", "<p title=\"{{\"a\\\"b\"}}\">", "<p title=\"a&#34;b\">"},
      {"unquoted attribute", "<p title={{\"a b\"}}>", "<p title=a&#32;b>"},
      {"url with a bad scheme", "<a href=\"{{\"javascript:alert(1)\"}}\">",
       "<a href=\"#unsafe-value\">"},
      {"url path", "<a href=\"{{\"/a b\"}}\">", "<a href=\"/a%20b\">"},
      {"url query", "<a href=\"/s?q={{\"a&b c\"}}\">", "<a href=\"/s?q=a%26b%20c\">"},
      {"script string value", "<script>var x = {{\"</script>\"}};</script>",
       "<script>var x = \"\\u003c/script\\u003e\";</script>"},
      {"script number", "<script>var n = {{42}};</script>", "<script>var n =  42 ;</script>"},
      {"inside a script string", "<script>var s = \"{{\"a\\\"b\"}}\";</script>",
       "<script>var s = \"a\\u0022b\";</script>"},
      {"script attribute", "<a onclick=\"f({{\"x\"}})\">", "<a onclick=\"f(&#34;x&#34;)\">"},
      {"style value", "<p style=\"color: {{\"red\"}}\">", "<p style=\"color: red\">"},
      {"unsafe style value", "<p style=\"color: {{\"x;y\"}}\">",
       "<p style=\"color: unsafe-value\">"},
      {"attribute name", "<p {{\"title\"}}=\"x\">", "<p title=\"x\">"},
      {"script attribute name refused", "<p {{\"onclick\"}}=\"x\">", "<p unsafe-value=\"x\">"},
      {"html comment", "<!-- {{\"x\"}} -->y", "y"},
      {"script comment", "<script>// {{\"x\"}}\n</script>", "<script>\n</script>"},
      {"template literal substitution", "<script>s = `a${ {{\"x\"}} }b{{\"$\"}}`;</script>",
       "<script>s = `a${ \"x\" }b\\u0024`;</script>"},
      {"no value prints nothing anywhere",
       "<a href=\"{{.X}}\" title={{.}}>{{.}}{{$}}</a><script>v={{.}}</script>",
       "<a href=\"\" title=></a><script>v=</script>"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(Escaper, EscapesCalledTemplatesForThePlaceOfTheCall) {
  const test_case cases[] = {
      {"define and template", "{{define \"x\"}}<b>{{end}}a{{template \"x\"}}c", "a<b>c"},
      {"block renders its body", "<p>{{block \"b\" .}}default{{end}}</p>", "<p>default</p>"},
      {"one template in two places",
       "{{define \"v\"}}{{\"a'b\"}}{{end}}<script>s='{{template \"v\"}}'</script>{{template "
       "\"v\"}}",
       "<script>s='a\\u0027b'</script>a&#39;b"},
      {"a called template may leave the caller in a tag",
       "{{define \"open\"}}<a href=\"{{end}}{{template \"open\"}}x\">y</a>", "<a href=\"x\">y</a>"},
      {"recursion that ends where it began",
       "{{define \"r\"}}<i>{{if .}}{{template \"r\" .}}{{end}}</i>{{end}}{{template \"r\"}}",
       "<i></i>"},
      {"one template at two depths of template substitutions",
       "{{define \"c\"}}}{{end}}<script>`${ {{template \"c\"}} /* a */ `;"
       "`${ { {{template \"c\"}} /* b */ }`;</script>",
       "<script>`${ } /* a */ `;`${ { }   }`;</script>"},
      {"missing template", "a{{template \"nope\"}}",
       "error: index.html:1: no such template \"nope\""},
  };
  check(std::begin(cases), std::end(cases));
}

// An if without else is compared with an empty else, which ends where the if began. The line
// reported is that of the branching action, hence 2 in the first case. Script branches ending
// after "a" and after "(" do join, as both are still in the script; the error comes only at the
// following "/", which would divide after one and open a regular expression after the other.
TEST(Escaper, RejectsBranchesThatEndInDifferentPlaces) {
  const test_case cases[] = {
      {"if", "<p>\n{{if .}}<a href=\"{{end}}\">",
       "error: index.html:2: {{if}} branches end in different contexts: inside an attribute "
       "value and in HTML text"},
      {"with and else", "{{with .}}<b>{{else}}<p{{end}}",
       "error: index.html:1: {{with}} branches end in different contexts: in HTML text and "
       "inside a tag"},
      {"range body", "{{range .}}<a {{end}}",
       "error: index.html:1: {{range}} body ends inside a tag but starts in HTML text"},
      {"slash after branches that disagree", "<script>{{if .}}a{{else}}({{end}}/x/</script>",
       "error: index.html:1: '/' could start a division or a regular expression"},
      {"branches that agree", "{{if .}}<p>{{else}}<p>{{end}}</p>", "<p></p>"},
      {"range that returns to text", "{{range .}}<b>x</b>{{else}}none{{end}}", "none"},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(Escaper, GivesTheEntryItsKeyAndCopiesForOtherPlaces) {
  tree_map set;
  // parse returns an error or nothing, so false means success.
  ASSERT_FALSE(parse("index.html",
                     "{{define \"v\"}}x{{end}}<a title=\"{{template \"v\"}}\">{{template \"v\"}}",
                     set));
  const escape_result r = escape(set, "index.html");
  ASSERT_TRUE(r.ok) << r.error;
  // The entry starts in the default context, for which the key is the bare name.
  EXPECT_EQ(r.program.entry, "index.html");
  EXPECT_TRUE(r.program.templates.contains("v"));
  EXPECT_EQ(r.program.templates.size(), 3u);  // index.html, v, and v inside an attribute value
}

}  // namespace
}  // namespace html_template
