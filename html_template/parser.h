#pragma once

// The parser: turns a template's text into trees.
//
// The language: plain text; value actions "{{pipeline}}" (".", ".Field", "$", "$x", literals,
// the built-in functions of functions.h, "|" chains, parentheses, "$x := ..." and "$x = ...");
// "{{if p}} {{else if p}} {{else}} {{end}}", "{{with p}} {{else with p}} {{else}} {{end}}",
// "{{range p}} {{else}} {{end}}" (with "$i, $e :=" declarations); "{{template "name"}}" and
// "{{template "name" p}}"; "{{define "name"}}...{{end}}" at the top level; and
// "{{block "name" p}}...{{end}}", which defines "name" and calls it in place.
//
// A file's top-level text makes the template named for the file; each define adds its own. A
// later definition replaces an earlier one of the same name unless it is empty (blank text only),
// so a file may provide a default that another file overrides.

#include <optional>
#include <string>
#include <string_view>

#include "html_template/tree.h"

namespace html_template {

struct parse_error {
  int line = 0;
  std::string message;  // e.g. "unclosed action", "unexpected {{end}}"
};

// Parses `text` as the template `name` and adds it, with every template it defines, to `into`.
// On failure `into` is left as it was.
[[nodiscard]] std::optional<parse_error> parse(std::string_view name, std::string_view text,
                                               tree_map& into);

// Adds `t` to `into` under the replacement rule above.
void add_tree(tree t, tree_map& into);

}  // namespace html_template
