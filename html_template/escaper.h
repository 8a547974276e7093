#pragma once

// The contextual escaper: follows the markup of a template, from its first byte, to know where
// each action stands (HTML text, a tag, an attribute name or value, a URL, a script, a style, a
// comment) and gives each action the escapers of that place (sanitizers.h). It also rewrites the
// template's own text:
//   - HTML comments are left out, and so is any action inside one;
//   - in scripts and styles a line comment is left out (the line break that ends it stays) and a
//     block comment becomes one blank, or one newline in a script when it spanned a line break;
//   - a "<" in text (title and textarea included) that opens no tag, end tag, comment or
//     "<!DOCTYPE" is written "&lt;".
// A template called from another is escaped for the place of the call; when that is not HTML
// text it is escaped as a separate copy for that place. The analysed template must end in HTML
// text: ending inside a tag, an attribute value, a comment, or a script, style, title or textarea
// element fails, and so do branches of if, with or range that end in different places, or a call
// of a template that does not exist.
//
// The analysis reads the trees only; its result is a new set of trees that the executor runs.

#include <map>
#include <string>
#include <string_view>

#include "html_template/tree.h"

namespace html_template {

// A template escaped for one place: the name it was defined with and its escaped body.
struct escaped_template {
  std::string name;
  node_list root;
};

struct escaped_program {
  std::string entry;  // the key of the analysed template
  // By key: the name for a template escaped for HTML text, the name and the place otherwise.
  std::map<std::string, escaped_template, std::less<>> templates;
};

struct escape_result {
  bool ok = false;
  std::string error;  // e.g. "index.html:3: ends inside a script element"
  escaped_program program;
};

// Analyses the template `name` of `set`, which starts in HTML text.
[[nodiscard]] escape_result escape(const tree_map& set, std::string_view name);

}  // namespace html_template
