/*
 * Tests the tracker that follows a page's literal text and knows which place in the markup has
 * been reached. One context is passed through successive advance calls, which append the text to
 * emit to a string and return an empty optional on success. At an action, escapers_for lists the
 * escapers for that place and moves the context past the action. The function join merges the
 * contexts of two branches, or gives nothing when they can't continue alike. Most cases are table
 * rows that start from a fresh context.
 */
#include "html_template/markup_context.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace html_template {
namespace {

// The context after `text`, read from the start of a page.
context after(std::string_view text) {
  context c;
  std::string out;
  // A refusal is reported with the text that caused it, but the caller still gets the context as
  // it stands.
  EXPECT_EQ(advance(c, text, out), std::nullopt) << text;
  return c;
}

TEST(MarkupContext, FollowsTheMarkupAcrossPieces) {
  struct test_case {
    std::vector<std::string_view> pieces;  // the text between actions
    std::string_view want_place;
    std::string_view want_out;
  };
  const test_case cases[] = {
      {{"<p>a", "b</p>"}, "in HTML text", "<p>ab</p>"},
      {{"<a hr", "ef=\"x"}, "inside an attribute value", "<a href=\"x"},
      {{"<!-- a", " b -->", " c"}, "in HTML text", " c"},
      {{"<script>/* a\n", " b */x"}, "inside a script element", "<script>\nx"},
      {{"<script>// a", "b\nc"}, "inside a script element", "<script>\nc"},
      {{"<style>p{} /* a\n", "*/"}, "inside a style element", "<style>p{}  "},
      {{"<title>a<", "b</title>"}, "in HTML text", "<title>a&lt;b</title>"},
      {{"<textarea>", "</textarea"}, "inside a tag", "<textarea></textarea"},
      {{"<script>`a${b /* c */ + d}`; // e\n"},
       "inside a script element",
       "<script>`a${b   + d}`; \n"},
      {{"<script>`${ // a\n", "1}` // b\n"}, "inside a script element", "<script>`${ \n1}` \n"},
      {{"<script>`a${`// b ${c}`}`; // d\n"},
       "inside a script element",
       "<script>`a${`// b ${c}`}`; \n"},
      {{"<script>`${ {a: 1}.a /* b */ }${ '}' /* c */ }`"},
       "inside a script element",
       "<script>`${ {a: 1}.a   }${ '}'   }`"},
      {{"<script>42./2; // c\n"}, "inside a script element", "<script>42./2; \n"},
      {{"<script>0x1e-/a/.test(s) // c\n"},
       "inside a script element",
       "<script>0x1e-/a/.test(s) \n"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(std::string(c.want_out));
    context ctx;
    // Shared by the pieces of one case, so want_out is their joined output.
    std::string out;
    for (std::string_view piece : c.pieces) {
      ASSERT_EQ(advance(ctx, piece, out), std::nullopt);
    }
    EXPECT_EQ(describe(ctx), c.want_place);
    EXPECT_EQ(out, c.want_out);
  }
}

// The wanted lists are compared in order. In an href, url_filter is wanted only where the value
// starts: after "/x/" it is gone, and after "?" url_query takes the place of url_normalize.
TEST(MarkupContext, ChoosesTheEscapersOfEachPlace) {
  using e = escaper;
  struct test_case {
    std::string_view before;
    std::vector<escaper> want;
  };
  const test_case cases[] = {
      {"<p>", {e::html}},
      {"<title>", {e::html}},
      {"<!-- ", {e::elide}},
      {"<p ", {e::attr_name}},
      {"<p class=\"", {e::html}},
      {"<p class=", {e::html_unquoted}},
      {"<a href='", {e::url_filter, e::url_normalize, e::html}},
      {"<a href=\"/x/", {e::url_normalize, e::html}},
      {"<a href=\"/x?q=", {e::url_query, e::html}},
      {"<script>x = ", {e::js_value}},
      {"<script>x = '", {e::js_string}},
      {"<script>x = `", {e::js_template}},
      {"<script>x = /", {e::js_regexp}},
      {"<script>x = `a${", {e::js_value}},
      {"<script>x = `a${b}", {e::js_template}},
      {"<script>x = `a${`b${c}` + ", {e::js_value}},
      {"<script>x = `a${ {b: 1}[", {e::js_value}},
      {"<script>// ", {e::elide}},
      {"<a onclick=\"f(", {e::js_value, e::html}},
      {"<style>p { color: ", {e::css_value}},
      {"<style>p { content: \"", {e::css_string}},
      {"<style>p { background: url(", {e::url_filter, e::url_normalize, e::css_string}},
      {"<p style=\"color: ", {e::css_value, e::html}},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(std::string(c.before));
    context ctx = after(c.before);
    std::vector<escaper> got;
    EXPECT_EQ(escapers_for(ctx, got), std::nullopt);
    EXPECT_EQ(got, c.want);
  }
}

TEST(MarkupContext, MovesPastAnAction) {
  // An action at the start of a URL makes what follows the path; one in a script a value, after
  // which "/" divides.
  context url = after("<a href=\"");
  // Two calls in a row stand for two adjacent actions. The first changes the context, so the
  // second no longer asks for url_filter.
  std::vector<escaper> ignored;
  ASSERT_EQ(escapers_for(url, ignored), std::nullopt);
  ignored.clear();
  ASSERT_EQ(escapers_for(url, ignored), std::nullopt);
  EXPECT_EQ(ignored, (std::vector<escaper>{escaper::url_normalize, escaper::html}));

  context script = after("<script>x = ");
  ASSERT_EQ(escapers_for(script, ignored), std::nullopt);
  std::string out;
  // The "//" is dropped as a comment only if the first "/" was read as a division and not as the
  // start of a regular expression.
  ASSERT_EQ(advance(script, " / 2; // c\n</script>", out), std::nullopt);
  EXPECT_EQ(out, " / 2; \n</script>");
  EXPECT_EQ(describe(script), "in HTML text");

  // The same inside a template-literal substitution, which then returns to the literal.
  context substitution = after("<script>`${");
  ASSERT_EQ(escapers_for(substitution, ignored), std::nullopt);
  // Needed because advance appends to what the string already holds.
  out.clear();
  ASSERT_EQ(advance(substitution, "/2}/3` // c\n</script>", out), std::nullopt);
  EXPECT_EQ(out, "/2}/3` \n</script>");
  EXPECT_EQ(describe(substitution), "in HTML text");
}

TEST(MarkupContext, JoinsOnlyBranchesThatCanContinueAlike) {
  // Finished elements leave no trace: text after "<b>x</b>" is in the same context as the start of
  // a page.
  EXPECT_EQ(join(after("<p>"), after("<b>x</b>")), after(""));
  EXPECT_EQ(join(after("<p"), after("<p>")), std::nullopt);
  // Branches that disagree on whether "/" divides join, but a "/" after them is refused.
  std::optional<context> js = join(after("<script>a"), after("<script>("));
  ASSERT_TRUE(js.has_value());
  std::string out;
  EXPECT_EQ(advance(*js, "/x/", out), "'/' could start a division or a regular expression");
  // Branches that disagree on the part of a URL join, but an action after them is refused.
  std::optional<context> url = join(after("<a href=\"/p"), after("<a href=\"/p?q"));
  ASSERT_TRUE(url.has_value());
  std::vector<escaper> got;
  // The path alone would want url_normalize and the query url_query, so no single list suits both.
  // Only the refusal is checked, not its wording.
  EXPECT_NE(escapers_for(*url, got), std::nullopt);
}

}  // namespace
}  // namespace html_template
