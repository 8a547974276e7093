#pragma once

// Where a place in a page's markup stands (HTML text, a tag, an attribute name or value, a URL,
// a script, a style, a comment), and how the page's own text moves it on. The escaper follows a
// template through these, rewriting its text as it goes and choosing the escapers of each action.
// The text inside a script or a style is followed by the scanner of script_scanner.h.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "html_template/sanitizers.h"
#include "html_template/tree.h"

namespace html_template {

// Where the analysis stands in the markup.
enum class markup_state : unsigned char {
  text,          // HTML text
  tag,           // inside a tag, between attributes
  attr_name,     // inside an attribute name
  after_name,    // after an attribute name, before "=" or the next attribute
  before_value,  // after "=", before the value
  html_comment,  // inside "<!-- -->"
  rcdata,        // the text of a title or textarea element
  attr,          // a plain attribute value
  url,           // a URL attribute value
  js,            // a script
  js_dq,         // a script string in double quotes
  js_sq,         // a script string in single quotes
  js_tmpl,       // a script template literal
  js_regexp,     // a script regular expression literal
  js_line_cmt,   // a script "//" comment
  js_block_cmt,  // a script "/* */" comment
  css,           // a style
  css_dq,        // a style string in double quotes
  css_sq,        // a style string in single quotes
  css_dq_url,    // url("...") in a style
  css_sq_url,    // url('...') in a style
  css_url,       // url(...) without quotes
  css_line_cmt,  // a style "//" comment
  css_block_cmt  // a style "/* */" comment
};

// What ends an attribute value.
enum class delim : unsigned char { none, double_quote, single_quote, space };
// Where in a URL: at its start, before the query, in the query or fragment, or not known
// because two branches disagree.
enum class url_part : unsigned char { none, pre_query, query, unknown };
// Whether a "/" in a script would start a regular expression or divide.
enum class slash_meaning : unsigned char { regexp, division, unknown };
enum class element : unsigned char { none, script, style, textarea, title };

struct context {
  markup_state state = markup_state::text;
  delim delimiter = delim::none;                     // what ends the attribute value being read
  url_part in_url = url_part::none;                  // in a URL value: where
  slash_meaning next_slash = slash_meaning::regexp;  // in a script: what a "/" would start
  attribute_kind attribute = attribute_kind::plain;  // the kind of the attribute being read
  element in_element = element::none;  // the element whose tag or content is being read
  bool in_class = false;               // inside [...] of a regular expression
  bool comment_spans_lines = false;    // the block comment being skipped has spanned a line break
  // In a script: what is open inside template-literal substitutions, innermost last: "$" for a
  // substitution ("${"), "{" for a brace opened inside one. Empty outside every substitution,
  // where braces need no tracking. A "}" that meets "$" returns to the literal.
  std::string open_braces;

  bool operator==(const context&) const = default;
};

// Moves `c` over the template's own text `text`, appending its rewritten form to `out`: HTML
// comments left out, script and style comments left out (a line comment's line break kept; a
// block comment as one blank, or one newline in a script when it spanned a line break), and a "<"
// in text that opens no tag, end tag, comment or "<!DOCTYPE" written as "&lt;". Gives the error
// text when the text cannot be followed (a "/" after branches that disagree on whether it
// divides).
[[nodiscard]] base::failure advance(context& c, std::string_view text, std::string& out);

// Appends the escapers of an action standing at `c` to `out` and moves `c` past the action.
// Gives the error text when the place is ambiguous.
[[nodiscard]] base::failure escapers_for(context& c, std::vector<escaper>& out);

// The context after either of two branches, when they can be taken as one.
[[nodiscard]] std::optional<context> join(context a, context b);

// The place in words, for error texts: "inside a tag", "inside a script element".
[[nodiscard]] std::string describe(const context& c);

}  // namespace html_template
