#pragma once

// The parse tree of a template and the values its actions compute.
//
// A tree is plain data: the parser builds it, the escaper copies it into an escaped form (text
// rewritten, each action given the escapers of its place), and the executor walks that copy.
// Pipelines are shared between the parsed and the escaped copies and never change once built.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace html_template {

// A value an action computes. `none` is "no value": the empty value set, a field it does not
// have, or nil. It prints nothing and is false.
struct value {
  enum class kind { none, boolean, integer, real, string };
  kind type = kind::none;
  bool b = false;
  std::int64_t i = 0;
  double d = 0;
  std::string s;

  static value of_bool(bool v);
  static value of_int(std::int64_t v);
  static value of_real(double v);
  static value of_string(std::string v);

  [[nodiscard]] bool truth() const;
  // The text the value prints as: "" for none, "true"/"false", decimal numbers, the string.
  [[nodiscard]] std::string text() const;
  // A short name of the kind for error texts ("string", "int").
  [[nodiscard]] const char* kind_name() const;
};

struct pipeline;

// One operand of a command.
struct operand {
  enum class kind { dot, variable, literal, function, nested };
  kind type = kind::dot;
  std::string name;                        // variable ("$x", "$") or function name
  std::vector<std::string> fields;         // field chain applied to the operand (".A.B" gives A, B)
  value literal;                           // literal
  std::shared_ptr<const pipeline> nested;  // parenthesized pipeline
};

// Operands separated by blanks; when there is more than one, the first is a function.
struct command {
  std::vector<operand> args;
};

// "$x := a | f" declares (or with `assign`, sets) the variables, then runs the commands in turn,
// each later one getting the result of the one before as its last argument.
struct pipeline {
  int line = 0;
  std::vector<std::string> variables;
  bool assign = false;  // "=" rather than ":="
  std::vector<command> commands;
};

// The escapers an action's output goes through, chosen by the place of the action.
enum class escaper {
  elide,          // inside a comment: prints nothing
  html,           // text, title and textarea, quoted attribute values
  html_unquoted,  // unquoted attribute values
  attr_name,      // an attribute name or its place inside a tag
  url_filter,     // the start of a URL: unsafe schemes are replaced
  url_normalize,  // a URL before its query: reserved characters kept
  url_query,      // a query or fragment part: everything but unreserved characters escaped
  js_value,       // a value in a script
  js_string,      // inside a quoted script string
  js_template,    // inside a script template literal
  js_regexp,      // inside a script regular expression literal
  css_value,      // a value in a style
  css_string,     // inside a quoted style string
};

struct node;
using node_list = std::vector<node>;

struct node {
  enum class kind { text, action, if_node, range_node, with_node, call };
  kind type = kind::text;
  int line = 0;
  std::string text;                      // text: the text; call: the name of the template called
  std::shared_ptr<const pipeline> pipe;  // action, if, range, with; call: may be empty
  node_list list;                        // if, range, with: the body
  node_list else_list;                   // if, range, with: the else branch
  std::vector<escaper> escapers;         // action: filled by the escaper
};

// One named template and its body.
struct tree {
  std::string name;
  node_list root;
};

using tree_map = std::map<std::string, tree, std::less<>>;

// Whether a tree holds nothing but blank text, so that defining it again must not replace a
// template that has a body.
[[nodiscard]] bool is_empty_tree(const node_list& list);

}  // namespace html_template
