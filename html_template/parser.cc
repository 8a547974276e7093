/*
 * Parses a template by recursive descent over the tokens of its text. Control starts in parse and
 * goes through run to list, which hands each action to a method for its kind; those with a body
 * come back to list. Pipelines take a second path, from parse_pipeline through commands to
 * operands, and return to it for parentheses. The methods share the cursor i_, the visible
 * variables in vars_, the nesting count and the definitions gathered so far. A method that fails
 * sets error_ and returns false, and its callers return at once without restoring that state.
 * Results reach the caller's map only when the whole text has parsed.
 */
#include "html_template/parser.h"

#include <initializer_list>
#include <vector>

#include "html_template/functions.h"
#include "html_template/lexer.h"
#include "html_template/literals.h"

namespace html_template {
namespace {

// Deep nesting would recurse deeply here, in the escaper and in the executor; pages never come
// near this.
constexpr int max_depth = 100;

// Consulted only for an identifier in operand position that is no function, so that a misplaced
// "end" is called unexpected rather than an undefined function.
bool is_keyword(std::string_view s) {
  return s == "if" || s == "else" || s == "end" || s == "range" || s == "with" || s == "define" ||
         s == "template" || s == "block";
}

// Spells a token for an error message. Delimiters have a fixed spelling, and the end of input
// stands without quotes, unlike an identifier EOF.
std::string describe(const token& t) {
  switch (t.kind) {
    case token_kind::eof:
      return "EOF";
    case token_kind::right_delim:
      return "\"}}\"";
    case token_kind::left_delim:
      return "\"{{\"";
    default:
      return "\"" + std::string(t.text) + "\"";
  }
}

// Serves a single run. It keeps a reference to the token vector, which must outlive it and must
// not be empty, since peek computes size() - 1.
class parser {
 public:
  parser(std::string_view name, const std::vector<token>& tokens) : name_(name), t_(tokens) {}

  // Returns an empty optional on success. `defined` is first touched after the last check, which
  // is what keeps it unchanged on failure.
  std::optional<parse_error> run(tree_map& defined) {
    tree top;
    top.name = name_;
    // "$" is declared before anything is read, so it passes the same check as other variables.
    vars_ = {"$"};
    std::string_view term;
    if (!list(top.root, term, true)) {
      return error_;
    }
    // Here the end of input is the only good ending, the reverse of a body, where an empty term
    // means a missing {{end}}.
    if (!term.empty()) {
      return parse_error{term_line_, "unexpected {{" + std::string(term) + "}}"};
    }
    defined_.push_back(std::move(top));  // last, so it replaces a same-named define
    // Merged in the order of defined_, so a later definition meets an earlier one of the same name
    // under add_tree's rule. That rule also lets a define survive when the file's own text, added
    // last, is blank.
    for (tree& d : defined_) {
      add_tree(std::move(d), defined);
    }
    return std::nullopt;
  }

 private:
  // Looks ahead without consuming. The index is clamped to the last token: with 5 tokens and i_ at
  // 4, peek(3) still gives t_[4], so callers need no bounds check.
  const token& peek(size_t ahead = 0) const {
    const size_t k = std::min(i_ + ahead, t_.size() - 1);
    return t_[k];
  }
  // Never steps past the last token; once there, it returns that token again on each call.
  const token& next() {
    const token& t = t_[i_];
    if (i_ + 1 < t_.size()) {
      ++i_;
    }
    return t;
  }

  // The failure paths build their texts out of line, so that the recursive functions keep small
  // frames: a connection thread parses the page in debug mode.
  [[gnu::noinline]] bool fail(int line, std::initializer_list<std::string_view> parts) {
    std::string message;
    for (std::string_view part : parts) {
      message += part;
    }
    error_ = parse_error{line, std::move(message)};
    return false;
  }
  [[gnu::noinline]] bool fail_at(std::string_view prefix, const token& t,
                                 std::initializer_list<std::string_view> tail) {
    std::string message(prefix);
    message += describe(t);
    for (std::string_view part : tail) {
      message += part;
    }
    error_ = parse_error{t.line, std::move(message)};
    return false;
  }
  [[gnu::noinline]] bool fail_message(int line, const char* message) {
    return fail(line, {message});
  }
  // Callers pass the line of the opening action, which is more use to the reader than the line
  // where the input ran out.
  [[gnu::noinline]] bool fail_eof(int line, std::string_view kind) {
    return fail(line, {"unexpected EOF: {{", kind, "}} has no {{end}}"});
  }
  // Relies on list having just stopped at an else, which is when term_line_ holds its line.
  [[gnu::noinline]] bool fail_else_in(std::string_view context) {
    return fail(term_line_, {"unexpected {{else}} in ", context});
  }
  [[gnu::noinline]] bool fail_stage(int line, size_t stage) {
    return fail(line, {"non executable command in pipeline stage ", std::to_string(stage)});
  }

  [[gnu::noinline]] bool expect_right_delim(std::string_view context) {
    const token& t = next();
    if (t.kind != token_kind::right_delim) {
      return fail_at("unexpected ", t, {" in ", context});
    }
    return true;
  }

  // Reads nodes up to {{end}}, {{else}} or the end of input; `term` tells which ("" for the end
  // of input). After "else", the tokens following the keyword are left unread.
  //
  // list, action, control and call recurse into each other once per level of nesting; their
  // frames hold no objects of their own, and everything else is done out of line.
  [[gnu::noinline]] bool list(node_list& out, std::string_view& term, bool top) {
    // The page's own list is level 1, so 99 nested {{if}} bodies fit and the 100th, level 101, is
    // refused. Parentheses add to the same count. A failure leaves the count raised, which doesn't
    // matter because the parse ends there.
    if (++depth_ > max_depth) {
      return fail_message(peek().line, "nesting too deep");
    }
    // Only the number of variables is remembered; cutting vars_ back to it drops what this list
    // declared.
    const size_t scope = vars_.size();
    term = {};
    while (true) {
      const token& t = next();
      if (t.kind == token_kind::eof) {
        break;
      }
      if (t.kind == token_kind::text) {
        push_text(t, out);
        continue;
      }
      // The lexer gives only text, actions and eof at this level.
      const token& key = peek();
      // The key is only peeked at, so when it is neither word, action finds it still unread.
      if (key.kind == token_kind::identifier && (key.text == "end" || key.text == "else")) {
        next();
        term = key.text;
        // Kept in a member because the callers report a misplaced terminator after this method has
        // returned.
        term_line_ = key.line;
        if (term == "end" && !expect_right_delim("end")) {
          return false;
        }
        break;
      }
      if (!action(out, top, t.line)) {
        return false;
      }
    }
    pop_scope(scope);
    --depth_;
    return true;
  }

  // Only shrinks: declarations append, and inner scopes are popped before outer ones.
  [[gnu::noinline]] void pop_scope(size_t scope) { vars_.resize(scope); }
  // Callers finish with the returned node before the same list grows again; bodies are read into
  // other lists.
  [[gnu::noinline]] static node& new_node(node_list& list) { return list.emplace_back(); }

  [[gnu::noinline]] static void push_text(const token& t, node_list& out) {
    node& n = out.emplace_back();
    n.type = node::kind::text;
    n.line = t.line;
    n.text = std::string(t.text);
  }

  // Picks the parser by the first token. A keyword is consumed here, but the start of a value
  // action is left unread because it is already part of the pipeline.
  [[gnu::noinline]] bool action(node_list& out, bool top, int line) {
    const token& key = peek();
    if (key.kind == token_kind::identifier) {
      if (key.text == "if" || key.text == "range" || key.text == "with") {
        next();
        return control(key.text, key.line, new_node(out));
      }
      if (key.text == "define") {
        next();
        // Only run passes true for `top`, so a define inside another define's body is refused too.
        // A block has no such limit.
        if (!top) {
          return fail_message(key.line, "{{define}} is allowed only at the top level");
        }
        return define(key.line);
      }
      if (key.text == "template" || key.text == "block") {
        next();
        return call(key.text, key.line, out);
      }
    }
    return value_action(line, out);
  }

  [[gnu::noinline]] bool value_action(int line, node_list& out) {
    node& n = new_node(out);
    n.type = node::kind::action;
    n.line = line;
    if (!pipeline_into(n.pipe, "command", true, false)) {
      return false;
    }
    // parse_pipeline stops in front of its end token, so each caller consumes it.
    next();  // the right delimiter
    return true;
  }

  // Parses a pipeline ended by "}}" into `into`.
  [[gnu::noinline]] bool pipeline_into(std::shared_ptr<const pipeline>& into,
                                       std::string_view context, bool allow_decl, bool range) {
    // Filled in while mutable, then handed over as a pointer to const. On failure `into` keeps its
    // old value.
    auto p = std::make_shared<pipeline>();
    if (!parse_pipeline(*p, context, allow_decl, range, token_kind::right_delim)) {
      return false;
    }
    into = std::move(p);
    return true;
  }

  // Parses if, range and with. A variable declared in the pipeline belongs to the scope saved
  // here, so it is visible in both the body and the else branch, and is dropped after the {{end}}.
  [[gnu::noinline]] bool control(std::string_view kind, int line, node& n) {
    // Anything other than "if" or "range" counts as "with"; action passes only these three words.
    n.type = kind == "if"      ? node::kind::if_node
             : kind == "range" ? node::kind::range_node
                               : node::kind::with_node;
    n.line = line;
    const size_t scope = vars_.size();
    if (!pipeline_into(n.pipe, kind, true, kind == "range")) {
      return false;
    }
    next();
    std::string_view term;
    if (!list(n.list, term, false)) {
      return false;
    }
    if (term.empty()) {
      return fail_eof(line, kind);
    }
    if (term == "else") {
      const token& after = peek();
      // The word after else must match the opening one. An {{else with}} inside an if goes to the
      // other branch and fails there, as does {{else range}}, since a range can't be chained.
      if (kind != "range" && after.kind == token_kind::identifier && after.text == kind) {
        // "{{else if p}}" is "{{else}}{{if p}}...{{end}}" sharing the one {{end}}.
        next();
        // The inner call reads up to and including the {{end}}, so this one must not look for
        // another. For "{{if 1}}a{{else if 2}}b{{end}}" the second if becomes the single node of
        // the first one's else_list.
        if (!control(kind, after.line, new_node(n.else_list))) {
          return false;
        }
      } else {
        if (!expect_right_delim("else")) {
          return false;
        }
        if (!list(n.else_list, term, false)) {
          return false;
        }
        if (term != "end") {
          if (term.empty()) {
            return fail_eof(line, kind);
          }
          return fail_message(term_line_, "unexpected {{else}} after {{else}}");
        }
      }
    }
    pop_scope(scope);
    return true;
  }

  // Takes a quoted or raw string only; a bare word is an error. Raw text is used as it stands,
  // with no escapes decoded.
  [[gnu::noinline]] bool template_name(std::string_view context, std::string& name) {
    const token& t = next();
    if (t.kind == token_kind::string) {
      // Cuts off the two quotes: for "ab" with its quotes, 4 characters, substr(1, 2) leaves ab.
      std::optional<std::string> s = unquote(t.text.substr(1, t.text.size() - 2));
      if (!s) {
        return fail(t.line, {"invalid syntax in string ", t.text});
      }
      name = std::move(*s);
      return true;
    }
    if (t.kind == token_kind::raw_string) {
      name = std::string(t.text.substr(1, t.text.size() - 2));
      return true;
    }
    return fail_at("unexpected ", t, {" in ", context, ": want a quoted name"});
  }

  // The body of a define or block, into defined_[index] (nested blocks add to defined_ while it
  // is read, so no reference into it is held).
  [[gnu::noinline]] bool body(std::string_view context, int line, size_t index) {
    // A defined template sees only "$", whatever the variables around it.
    std::vector<std::string> outer = std::move(vars_);
    vars_ = {"$"};
    std::string_view term;
    node_list root;
    if (!list(root, term, false)) {
      return false;
    }
    vars_ = std::move(outer);
    // Stored before the terminator is checked; if that check fails, run returns without merging
    // defined_.
    defined_[index].root = std::move(root);
    if (term.empty()) {
      return fail_eof(line, context);
    }
    if (term == "else") {
      return fail_else_in(context);
    }
    return true;
  }

  // Starts a defined template named by the next token; gives its index in defined_.
  [[gnu::noinline]] bool start_definition(std::string_view context, size_t& index) {
    std::string name;
    if (!template_name(context, name)) {
      return false;
    }
    // The size before the append is the position of the new entry. An index stays valid when
    // nested blocks make defined_ grow, where a reference might not.
    index = defined_.size();
    defined_.emplace_back().name = std::move(name);
    return true;
  }

  // Adds no node to the surrounding list, so a define leaves nothing in the page at its place.
  [[gnu::noinline]] bool define(int line) {
    size_t index = 0;
    if (!start_definition("define", index) || !expect_right_delim("define")) {
      return false;
    }
    return body("define", line, index);
  }

  // Parses template and block alike up to the "}}". A block then also reads a body: {{block "y"
  // .}}Y{{end}} leaves a call node with text "y" here and a definition "y" in defined_.
  [[gnu::noinline]] bool call(std::string_view kind, int line, node_list& out) {
    node& n = new_node(out);
    n.type = node::kind::call;
    n.line = line;
    if (!template_name(kind, n.text)) {
      return false;
    }
    // Without an argument the node's pipe stays unset. Declarations are not allowed in the
    // argument.
    if (peek().kind != token_kind::right_delim && !pipeline_into(n.pipe, kind, false, false)) {
      return false;
    }
    next();
    if (kind != "block") {
      return true;
    }
    const size_t index = defined_.size();
    defined_.emplace_back().name = n.text;
    return body("block", line, index);
  }

  // Names are stored with their "$". A name may occur twice through shadowing, which makes no
  // difference as only its presence is asked.
  bool declared(std::string_view name) const {
    for (const std::string& v : vars_) {
      if (v == name) {
        return true;
      }
    }
    return false;
  }

  // Parses a pipeline up to (not including) a token of kind `end`. Parentheses recurse through
  // here, so the work that needs objects of its own is done out of line.
  [[gnu::noinline]] bool parse_pipeline(pipeline& p, std::string_view context, bool allow_decl,
                                        bool range, token_kind end) {
    p.line = peek().line;
    if (allow_decl && !declarations(p, range)) {
      return false;
    }
    while (true) {
      // The command is built in place in p, because check_command looks at the last entry and at
      // the number of stages so far.
      if (!parse_command(p.commands.emplace_back(), end) || !check_command(p, context, end)) {
        return false;
      }
      const token& t = peek();
      if (t.kind == token_kind::pipe) {
        next();
        continue;
      }
      if (t.kind == end) {
        break;
      }
      // Reached when a command stops at a closer that doesn't belong to this pipeline: "{{(len
      // .}}" meets "}}" while `end` is the right parenthesis.
      return fail_in(t, context);
    }
    // Declared names become visible only after the commands are read, so {{$x := $x}} fails unless
    // an outer $x exists. An assignment adds nothing, since its variables were already found.
    if (!p.assign) {
      vars_.insert(vars_.end(), p.variables.begin(), p.variables.end());
    }
    return true;
  }

  // Reads "$x :=", "$x =" or, for a range, "$i, $e :=" into p.variables when present.
  [[gnu::noinline]] bool declarations(pipeline& p, bool range) {
    // A variable token may carry fields, as in "$x.A"; such a token can't be declared or assigned
    // to.
    auto plain_variable = [](const token& t) {
      return t.kind == token_kind::variable && t.text.find('.') == std::string_view::npos;
    };
    if (!plain_variable(peek())) {
      return true;
    }
    // The whole form is recognised by looking ahead before anything is consumed. In {{$x}} no
    // operator follows, so the variable is left for parse_command as an operand.
    const token_kind after = peek(1).kind;
    if (after == token_kind::declare || after == token_kind::assign) {
      p.variables.emplace_back(peek().text);
      p.assign = after == token_kind::assign;
      next();
      next();
    } else if (range && after == token_kind::comma && plain_variable(peek(2)) &&
               (peek(3).kind == token_kind::declare || peek(3).kind == token_kind::assign)) {
      p.variables.emplace_back(peek().text);
      p.variables.emplace_back(peek(2).text);
      p.assign = peek(3).kind == token_kind::assign;
      for (int k = 0; k < 4; ++k) {
        next();
      }
    }
    // Only "=" needs an existing variable; ":=" may introduce a new name or shadow an old one.
    if (p.assign) {
      for (const std::string& v : p.variables) {
        if (!declared(v)) {
          return fail(p.line, {"undefined variable \"", v, "\""});
        }
      }
    }
    return true;
  }

  // Checks the command just added to `p`.
  [[gnu::noinline]] bool check_command(const pipeline& p, std::string_view context,
                                       token_kind end) {
    const command& c = p.commands.back();
    if (c.args.empty()) {
      const token& t = peek();
      // An empty first command right before the end means no value was given, as in {{if}}. Other
      // gaps, such as {{. | }}, are reported as a missing command.
      if (p.commands.size() == 1 && t.kind == end) {
        return fail(t.line, {"missing value for ", context});
      }
      return fail(t.line, {"missing command in pipeline"});
    }
    // Stages are counted from 1, so {{. | .}} fails with stage 2.
    if (p.commands.size() > 1 && c.args[0].type != operand::kind::function) {
      return fail_stage(p.line, p.commands.size());
    }
    // A string literal "nil" is not caught, because only the nil operand has a name. With a
    // function in front, as in {{print nil}}, nil is accepted.
    if (c.args.size() == 1 && c.args[0].type == operand::kind::literal && c.args[0].name == "nil") {
      return fail(p.line, {"nil is not a command"});
    }
    return true;
  }

  [[gnu::noinline]] bool fail_in(const token& t, std::string_view context) {
    return fail_at("unexpected ", t, {" in ", context});
  }

  // Collects operands until a token that can't belong to the command, and leaves that token
  // unread. Both kinds of closer stop it whatever `end` is, so that parse_pipeline can report a
  // wrong one. It may return with no operands, which check_command refuses.
  [[gnu::noinline]] bool parse_command(command& c, token_kind end) {
    while (true) {
      const token& t = peek();
      if (t.kind == token_kind::pipe || t.kind == end || t.kind == token_kind::right_delim ||
          t.kind == token_kind::right_paren || t.kind == token_kind::eof) {
        break;
      }
      // The first operand needs no blank before it; later ones do, so print "a""b" is refused.
      if (!c.args.empty() && !t.space_before) {
        return fail_space(t);
      }
      if (!parse_operand(c.args.emplace_back())) {
        return false;
      }
    }
    if (c.args.size() > 1 && c.args[0].type != operand::kind::function) {
      return fail_message(peek().line, "can't give argument to non-function");
    }
    return true;
  }

  [[gnu::noinline]] bool fail_space(const token& t) {
    return fail_at("missing space before ", t, {});
  }

  // Expects a chain that starts with a dot. ".A.B" loses its dot, gives "A" and leaves ".B"; the
  // next round gives "B", finds no further dot and ends the loop.
  static std::vector<std::string> split_fields(std::string_view chain) {
    std::vector<std::string> out;
    while (!chain.empty()) {
      chain.remove_prefix(1);  // the "."
      const size_t dot = chain.find('.');
      out.emplace_back(chain.substr(0, dot));
      chain = dot == std::string_view::npos ? std::string_view() : chain.substr(dot);
    }
    return out;
  }

  [[gnu::noinline]] bool parse_operand(operand& o) {
    if (peek().kind == token_kind::left_paren) {
      return nested_operand(o);
    }
    return simple_operand(o);
  }

  [[gnu::noinline]] bool nested_operand(operand& o) {
    const token& t = next();
    if (++depth_ > max_depth) {
      return fail_message(t.line, "nesting too deep");
    }
    o.type = operand::kind::nested;
    if (!nested_pipeline(o)) {
      return false;
    }
    // Consumes the right parenthesis at which parse_pipeline stopped.
    next();
    --depth_;
    // A field belongs to the parentheses only when it touches them: "(print 1).X" is one operand,
    // while in "print (len .) .X" the field is an argument of its own.
    if (peek().kind == token_kind::field && !peek().space_before) {
      o.fields = split_fields(next().text);
    }
    return true;
  }

  [[gnu::noinline]] bool nested_pipeline(operand& o) {
    auto p = std::make_shared<pipeline>();
    if (!parse_pipeline(*p, "parenthesized pipeline", false, false, token_kind::right_paren)) {
      return false;
    }
    o.nested = std::move(p);
    return true;
  }

  [[gnu::noinline]] bool simple_operand(operand& o) {
    const token& t = next();
    switch (t.kind) {
      case token_kind::identifier:
        if (t.text == "true" || t.text == "false") {
          o.type = operand::kind::literal;
          o.literal = value::of_bool(t.text == "true");
        } else if (t.text == "nil") {
          // The literal itself is left unset; the name is what marks this operand as nil.
          o.type = operand::kind::literal;
          o.name = "nil";
        } else if (is_function(t.text)) {
          o.type = operand::kind::function;
          o.name = std::string(t.text);
        } else if (is_keyword(t.text)) {
          return fail_at("unexpected ", t, {" in operand"});
        } else {
          return fail(t.line, {"function \"", t.text, "\" not defined"});
        }
        break;
      case token_kind::field:
        // ".A.B" is the dot operand with the fields A and B.
        o.type = operand::kind::dot;
        o.fields = split_fields(t.text);
        break;
      case token_kind::dot:
        o.type = operand::kind::dot;
        break;
      case token_kind::variable: {
        // "$x.A" splits into the name "$x" and the field A. The "$" stays in the name, since that
        // is how vars_ holds it.
        const size_t dot = t.text.find('.');
        o.type = operand::kind::variable;
        o.name = std::string(t.text.substr(0, dot));
        if (dot != std::string_view::npos) {
          o.fields = split_fields(t.text.substr(dot));
        }
        if (!declared(o.name)) {
          return fail(t.line, {"undefined variable \"", o.name, "\""});
        }
        break;
      }
      case token_kind::string:
      case token_kind::char_constant: {
        std::optional<std::string> s = unquote(t.text.substr(1, t.text.size() - 2));
        if (!s) {
          return fail(t.line, {"invalid syntax in ", t.text});
        }
        o.type = operand::kind::literal;
        if (t.kind == token_kind::string) {
          o.literal = value::of_string(std::move(*s));
          break;
        }
        // A character constant is decoded like a string, then must come to a single code point and
        // becomes an integer: 'a' gives 97, while 'ab' is an error.
        std::optional<std::int64_t> cp = single_code_point(*s);
        if (!cp) {
          return fail(t.line, {"malformed character constant: ", t.text});
        }
        o.literal = value::of_int(*cp);
        break;
      }
      case token_kind::raw_string:
        o.type = operand::kind::literal;
        o.literal = value::of_string(std::string(t.text.substr(1, t.text.size() - 2)));
        break;
      case token_kind::number: {
        std::optional<value> v = parse_number(t.text);
        if (!v) {
          return fail(t.line, {"bad number syntax: ", t.text});
        }
        o.type = operand::kind::literal;
        o.literal = std::move(*v);
        break;
      }
      default:
        return fail_at("unexpected ", t, {" in operand"});
    }
    // The operand has ended, so a field touching it has nothing to belong to, as in "a".B with a
    // quoted a.
    if (peek().kind == token_kind::field && !peek().space_before) {
      return fail_at("unexpected ", peek(), {" after term"});
    }
    return true;
  }

  std::string name_;
  const std::vector<token>& t_;
  size_t i_ = 0;
  int depth_ = 0;
  // Set by list when it stops at an end or else, and meaningful only then.
  int term_line_ = 0;
  // The variables visible at the cursor, innermost last.
  std::vector<std::string> vars_;
  // In the order the definitions start, so an outer block comes before those nested in it.
  std::vector<tree> defined_;
  parse_error error_;
};

}  // namespace

void add_tree(tree t, tree_map& into) {
  auto it = into.find(t.name);
  if (it == into.end()) {
    // The name is needed both as the key and inside the tree, so it is copied before `t` is moved.
    std::string key = t.name;
    into.emplace(std::move(key), std::move(t));
    return;
  }
  // Only a blank tree over one with content is dropped. A blank one still replaces another blank
  // one, and is added when the name is new.
  if (is_empty_tree(t.root) && !is_empty_tree(it->second.root)) {
    return;
  }
  it->second = std::move(t);
}

std::optional<parse_error> parse(std::string_view name, std::string_view text, tree_map& into) {
  lex_result lexed = lex(text);
  if (!lexed.ok) {
    return parse_error{lexed.error_line, std::move(lexed.error)};
  }
  // The tokens live in `lexed`, which outlasts the temporary parser that refers to them.
  return parser(name, lexed.tokens).run(into);
}

}  // namespace html_template
