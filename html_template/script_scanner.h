#pragma once

// The scanner of script and style text for the markup-context machine: the content of a script or
// style element, or of an event-handler or style attribute value, up to (not including) what ends
// it. It follows strings, template literals, regular expressions and comments, so the escaper
// knows where each action stands, and leaves the comments out of what it writes. The states and
// their transitions are listed at the top of script_scanner.cc.

#include <string>
#include <string_view>

#include "base/failure.h"
#include "html_template/markup_context.h"

namespace html_template {

// Moves `c`, which stands in one of the script states (js to js_block_cmt), over `text`,
// appending the text without its comments to `out` (a line comment's line break kept; a block
// comment as one blank, or one newline when it spanned a line break). Gives the error text when a
// "/" comes after branches that disagree on whether it divides.
[[nodiscard]] base::failure scan_script(context& c, std::string_view text, std::string& out);

// The same for the style states (css to css_block_cmt); a block comment becomes one blank. Style
// text is always followed to the end.
void scan_style(context& c, std::string_view text, std::string& out);

}  // namespace html_template
