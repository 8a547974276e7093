/*
 * Turns template text into named node trees by recursive descent over tokens that the lexer
 * produces up front. parse() runs the lexer, then a parser object walks the tokens with one shared
 * cursor: list() collects nodes and hands actions to action(), whose helpers come back to list()
 * for bodies and go to parse_pipeline(), parse_command() and parse_operand() for expressions.
 * Variable scope is one vector of names that blocks truncate when they close. Finished trees wait
 * in defined_ and reach the caller's map through add_tree() at the end, so a failed parse leaves
 * that map as it was.
 */
#include "host/html_template/parser.h"

#include <charconv>
#include <vector>

#include "host/html_template/functions.h"
#include "host/html_template/lexer.h"

namespace host::html_template {
namespace {

// Deep nesting would recurse deeply here, in the escaper and in the executor; pages never come
// near this.
constexpr int max_depth = 100;

// Used by parse_operand() to tell a misplaced keyword from an unknown function, which get
// different messages.
bool is_keyword(std::string_view s) {
  return s == "if" || s == "else" || s == "end" || s == "range" || s == "with" || s == "define" ||
         s == "template" || s == "block";
}

// Expects a code point that unquote() has already checked: at most 0x10FFFF and no surrogate. For
// U+20AC the three-byte branch gives 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C, that is E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Returns -1 for a character that is not a hex digit, which unquote() relies on to reject a short
// or broken escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Decodes the body of a quoted string or character constant (without its quotes).
std::optional<std::string> unquote(std::string_view body) {
  std::string out;
  for (size_t k = 0; k < body.size(); ++k) {
    const char c = body[k];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A backslash as the last character has nothing to escape, so the whole body is refused.
    if (++k >= body.size()) {
      return std::nullopt;
    }
    const char e = body[k];
    // The continue statements in this switch go on with the for loop, past the octal and hex
    // handling below it.
    switch (e) {
      case 'a':
        out.push_back('\a');
        continue;
      case 'b':
        out.push_back('\b');
        continue;
      case 'f':
        out.push_back('\f');
        continue;
      case 'n':
        out.push_back('\n');
        continue;
      case 'r':
        out.push_back('\r');
        continue;
      case 't':
        out.push_back('\t');
        continue;
      case 'v':
        out.push_back('\v');
        continue;
      case '\\':
      case '"':
      case '\'':
        out.push_back(e);
        continue;
      default:
        break;
    }
    // An octal escape takes exactly three digits, with k on the first one. "\101" gives 1*64 + 0*8
    // + 1 = 65, the letter A; "\400" gives 256, which does not fit a byte and is refused.
    if (e >= '0' && e <= '7') {
      if (k + 2 >= body.size()) {
        return std::nullopt;
      }
      int v = 0;
      for (size_t j = k; j < k + 3; ++j) {
        if (body[j] < '0' || body[j] > '7') {
          return std::nullopt;
        }
        v = v * 8 + (body[j] - '0');
      }
      if (v > 255) {
        return std::nullopt;
      }
      out.push_back(static_cast<char>(v));
      // Two of the three digits are skipped here and the loop's own ++k steps over the third.
      k += 2;
      continue;
    }
    // Zero marks an unknown escape letter. Here k is on the letter, so the last digit sits at k +
    // digits and that index must lie inside the body.
    const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0 || k + digits >= body.size()) {
      return std::nullopt;
    }
    // Eight hex digits are the longest case, so v cannot overflow 32 bits.
    std::uint32_t v = 0;
    for (size_t j = k + 1; j <= k + digits; ++j) {
      if (hex_value(body[j]) < 0) {
        return std::nullopt;
      }
      v = v * 16 + static_cast<std::uint32_t>(hex_value(body[j]));
    }
    if (e == 'x') {
      out.push_back(static_cast<char>(v));
    } else {
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        return std::nullopt;
      }
      append_utf8(out, v);
    }
    k += digits;
  }
  return out;
}

// The code point of a decoded character constant, when it holds exactly one.
std::optional<std::int64_t> single_code_point(std::string_view s) {
  if (s.empty()) {
    return std::nullopt;
  }
  const auto b0 = static_cast<unsigned char>(s[0]);
  // The high bits of the first byte give the sequence length: 110 means two bytes, 1110 three and
  // 11110 four. Zero stands for a byte that cannot start a sequence.
  size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || s.size() != len) {
    return std::nullopt;
  }
  // The mask keeps the payload bits of the first byte. For C3 A9, len is 2 and the mask 0x1F, so
  // cp starts as 3 and becomes 3*64 + 0x29 = 233.
  std::int64_t cp = len == 1 ? b0 : (b0 & (0x7F >> len));
  for (size_t k = 1; k < len; ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  }
  return cp;
}

// Reads an integer or a real from a number token, or gives nullopt when characters are left over
// or the value is out of range. Underscores are dropped first, so "1_000" is 1000.
std::optional<value> parse_number(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != '_') {
      digits.push_back(c);
    }
  }
  bool negative = false;
  std::string_view s = digits;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Hex has to be tried before the test for a real, because "e" is also a hex digit: "0x1e5" would
  // otherwise be taken for an exponent.
  if (s.starts_with("0x") || s.starts_with("0X")) {
    s.remove_prefix(2);
    std::uint64_t u = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), u, 16);
    if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) {
      return std::nullopt;
    }
    // A negative number may be one larger in magnitude than a positive one. "-0x8000000000000000"
    // has u equal to 2^63, and the unsigned 0 - u below wraps to the bit pattern of INT64_MIN
    // without signed overflow.
    if (u > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0)) {
      return std::nullopt;
    }
    return value::of_int(negative ? static_cast<std::int64_t>(0 - u)
                                  : static_cast<std::int64_t>(u));
  }
  if (s.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t v = 0;
    // The minus sign is parsed together with the digits so that INT64_MIN is accepted; its
    // magnitude alone would not fit. A plus sign stays stripped, since from_chars does not take
    // one.
    const std::string_view signed_text = negative ? std::string_view(digits) : s;
    auto [end, ec] =
        std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
    if (ec != std::errc{} || end != signed_text.data() + signed_text.size()) {
      return std::nullopt;
    }
    return value::of_int(v);
  }
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc{} || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return value::of_real(negative ? -d : d);
}

// Names a token for an error message. The delimiters and the end of input get fixed names and the
// rest are quoted as written.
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

// One object parses one text. It keeps a reference to the tokens, so they must outlive it, and the
// vector must not be empty because peek() subtracts one from its size. Methods that return bool
// report failure through fail(), and callers return at once without restoring depth_ or vars_, so
// an object is finished after an error.
class parser {
 public:
  parser(std::string_view name, const std::vector<token>& tokens) : name_(name), t_(tokens) {}

  std::optional<parse_error> run(tree_map& defined) {
    tree top;
    top.name = name_;
    // "$" is declared from the start and sits at the bottom of the scope, so truncating vars_ when
    // a block closes does not remove it.
    vars_ = {"$"};
    std::string_view term;
    if (!list(top.root, term, true)) {
      return error_;
    }
    // The outermost list has no block to close, so an {{end}} or {{else}} that stops it is a stray
    // one.
    if (!term.empty()) {
      return parse_error{term_line_, "unexpected {{" + std::string(term) + "}}"};
    }
    defined_.push_back(std::move(top));  // last, so it replaces a same-named define
    for (tree& d : defined_) {
      add_tree(std::move(d), defined);
    }
    return std::nullopt;
  }

 private:
  // Looking past the last token gives the last token again, so lookahead needs no bounds check at
  // the call sites.
  const token& peek(size_t ahead = 0) const {
    const size_t k = std::min(i_ + ahead, t_.size() - 1);
    return t_[k];
  }
  // The cursor stays on the last token, so reading on at the end of input keeps giving that token.
  // The returned reference points into the token vector and stays valid after later calls.
  const token& next() {
    const token& t = t_[i_];
    if (i_ + 1 < t_.size()) {
      ++i_;
    }
    return t;
  }

  // Returns false so that a caller can record the error and leave in one statement.
  bool fail(int line, std::string message) {
    error_ = parse_error{line, std::move(message)};
    return false;
  }

  // Consumes the next token even when it is the wrong one, which is harmless because the parse
  // ends there. The context appears only in the message.
  bool expect_right_delim(std::string_view context) {
    const token& t = next();
    if (t.kind != token_kind::right_delim) {
      return fail(t.line, "unexpected " + describe(t) + " in " + std::string(context));
    }
    return true;
  }

  // Reads nodes up to {{end}}, {{else}} or the end of input; `term` tells which ("" for the end
  // of input). After "else", the tokens following the keyword are left unread.
  bool list(node_list& out, std::string_view& term, bool top) {
    // The counter is shared with parenthesized pipelines. The outermost list already counts as 1,
    // so the 101st open level is refused.
    if (++depth_ > max_depth) {
      return fail(peek().line, "nesting too deep");
    }
    // Variables declared by actions in this list last until it ends; the resize at the bottom
    // drops them.
    const size_t scope = vars_.size();
    term = {};
    while (true) {
      const token& t = next();
      if (t.kind == token_kind::eof) {
        break;
      }
      if (t.kind == token_kind::text) {
        node n;
        n.type = node::kind::text;
        n.line = t.line;
        n.text = std::string(t.text);
        out.push_back(std::move(n));
        continue;
      }
      // The lexer gives only text, actions and eof at this level.
      const token& key = peek();
      if (key.kind == token_kind::identifier && (key.text == "end" || key.text == "else")) {
        next();
        term = key.text;
        term_line_ = key.line;
        // For "end" the closing delimiter is consumed here. For "else" it is left, because
        // control() must first see whether a second keyword follows, as in {{else if}}.
        if (term == "end" && !expect_right_delim("end")) {
          return false;
        }
        break;
      }
      if (!action(out, top, t.line)) {
        return false;
      }
    }
    vars_.resize(scope);
    --depth_;
    return true;
  }

  // Handles one action after its left delimiter, choosing by the first word. Anything that is not
  // a known keyword is parsed as a pipeline whose value is an action node. A define adds no node
  // to `out`; its tree goes to defined_.
  bool action(node_list& out, bool top, int line) {
    const token& key = peek();
    if (key.kind == token_kind::identifier) {
      if (key.text == "if" || key.text == "range" || key.text == "with") {
        next();
        node n;
        if (!control(key.text, key.line, n)) {
          return false;
        }
        out.push_back(std::move(n));
        return true;
      }
      if (key.text == "define") {
        next();
        if (!top) {
          return fail(key.line, "{{define}} is allowed only at the top level");
        }
        return define(key.line);
      }
      if (key.text == "template" || key.text == "block") {
        next();
        return call(key.text, key.line, out);
      }
    }
    node n;
    n.type = node::kind::action;
    n.line = line;
    auto p = std::make_shared<pipeline>();
    if (!parse_pipeline(*p, "command", true, false, token_kind::right_delim)) {
      return false;
    }
    // A successful parse_pipeline() leaves the cursor on the token it was told to stop at, so this
    // can be skipped without a check.
    next();  // the right delimiter
    n.pipe = std::move(p);
    out.push_back(std::move(n));
    return true;
  }

  // Builds an if, range or with node: header pipeline, body, then an optional else branch. A
  // missing {{end}} is reported at the line where the block opened, not at the end of the text.
  bool control(std::string_view kind, int line, node& n) {
    n.type = kind == "if"      ? node::kind::if_node
             : kind == "range" ? node::kind::range_node
                               : node::kind::with_node;
    n.line = line;
    // The mark is taken before the header is parsed, so a variable declared there is visible in
    // the body and the else branch and gone after the block.
    const size_t scope = vars_.size();
    auto p = std::make_shared<pipeline>();
    if (!parse_pipeline(*p, kind, true, kind == "range", token_kind::right_delim)) {
      return false;
    }
    next();
    n.pipe = std::move(p);
    std::string_view term;
    if (!list(n.list, term, false)) {
      return false;
    }
    if (term.empty()) {
      return fail(line, "unexpected EOF: {{" + std::string(kind) + "}} has no {{end}}");
    }
    if (term == "else") {
      const token& after = peek();
      // The word after else must match the block's own kind, so "with" accepts {{else with}} but
      // not {{else if}}, and range takes a plain {{else}}. In other cases the extra word fails in
      // expect_right_delim().
      if (kind != "range" && after.kind == token_kind::identifier && after.text == kind) {
        // "{{else if p}}" is "{{else}}{{if p}}...{{end}}" sharing the one {{end}}.
        next();
        node nested;
        // The nested block reads the shared {{end}} itself, so this level must not look for
        // another one.
        if (!control(kind, after.line, nested)) {
          return false;
        }
        n.else_list.push_back(std::move(nested));
      } else {
        if (!expect_right_delim("else")) {
          return false;
        }
        if (!list(n.else_list, term, false)) {
          return false;
        }
        if (term != "end") {
          return fail(term.empty() ? line : term_line_,
                      term.empty() ? "unexpected EOF: {{" + std::string(kind) + "}} has no {{end}}"
                                   : "unexpected {{else}} after {{else}}");
        }
      }
    }
    vars_.resize(scope);
    return true;
  }

  // Accepts a quoted or a raw string as a template name. The token text includes its delimiters,
  // which the substr calls cut off; escapes are decoded for the quoted form alone.
  bool template_name(std::string_view context, std::string& name) {
    const token& t = next();
    if (t.kind == token_kind::string) {
      std::optional<std::string> s = unquote(t.text.substr(1, t.text.size() - 2));
      if (!s) {
        return fail(t.line, "invalid syntax in string " + std::string(t.text));
      }
      name = std::move(*s);
      return true;
    }
    if (t.kind == token_kind::raw_string) {
      name = std::string(t.text.substr(1, t.text.size() - 2));
      return true;
    }
    return fail(t.line, "unexpected " + describe(t) + " in " + std::string(context) +
                            ": want a quoted name");
  }

  // Parses the content of a define or a block up to its {{end}}. The caller's variables are set
  // aside and put back afterwards, so the surrounding scope goes on as before.
  bool body(std::string_view context, int line, node_list& out) {
    // A defined template sees only "$", whatever the variables around it.
    std::vector<std::string> outer = std::move(vars_);
    vars_ = {"$"};
    std::string_view term;
    if (!list(out, term, false)) {
      return false;
    }
    vars_ = std::move(outer);
    if (term.empty()) {
      return fail(line, "unexpected EOF: {{" + std::string(context) + "}} has no {{end}}");
    }
    if (term == "else") {
      return fail(term_line_, "unexpected {{else}} in " + std::string(context));
    }
    return true;
  }

  // The tree is queued in defined_ and not added to the map yet, because a later error must leave
  // the map unchanged.
  bool define(int line) {
    tree d;
    if (!template_name("define", d.name) || !expect_right_delim("define")) {
      return false;
    }
    if (!body("define", line, d.root)) {
      return false;
    }
    defined_.push_back(std::move(d));
    return true;
  }

  // Handles both template and block. A block is a definition and a call at the same place: its
  // body is queued under the name and the call node is emitted where the block stands, which
  // unlike define may be inside other blocks.
  bool call(std::string_view kind, int line, node_list& out) {
    node n;
    n.type = node::kind::call;
    n.line = line;
    if (!template_name(kind, n.text)) {
      return false;
    }
    // Without an argument the node's pipe is left unset.
    if (peek().kind != token_kind::right_delim) {
      auto p = std::make_shared<pipeline>();
      if (!parse_pipeline(*p, kind, false, false, token_kind::right_delim)) {
        return false;
      }
      n.pipe = std::move(p);
    }
    next();
    if (kind == "block") {
      tree d;
      d.name = n.text;
      if (!body("block", line, d.root)) {
        return false;
      }
      defined_.push_back(std::move(d));
    }
    out.push_back(std::move(n));
    return true;
  }

  // Redeclaring a name just adds it again, so vars_ may hold duplicates; this asks only whether
  // the name is in scope.
  bool declared(std::string_view name) const {
    for (const std::string& v : vars_) {
      if (v == name) {
        return true;
      }
    }
    return false;
  }

  // Parses a pipeline up to (not including) a token of kind `end`.
  bool parse_pipeline(pipeline& p, std::string_view context, bool allow_decl, bool range,
                      token_kind end) {
    // The optional declaration is recognized by lookahead before anything is consumed. If the
    // pattern does not match, the variable is still unread and becomes the first operand.
    p.line = peek().line;
    std::vector<std::string> declaring;
    auto plain_variable = [](const token& t) {
      // A variable with fields, such as "$x.Name", cannot be declared or assigned.
      return t.kind == token_kind::variable && t.text.find('.') == std::string_view::npos;
    };
    if (allow_decl && plain_variable(peek())) {
      const token_kind after = peek(1).kind;
      if (after == token_kind::declare || after == token_kind::assign) {
        declaring.emplace_back(peek().text);
        p.assign = after == token_kind::assign;
        next();
        // Skips the variable and the operator.
        next();
      } else if (range && after == token_kind::comma && plain_variable(peek(2)) &&
                 (peek(3).kind == token_kind::declare || peek(3).kind == token_kind::assign)) {
        // The two-variable form is "$i, $v :=", four tokens in total, and is accepted for range
        // alone.
        declaring.emplace_back(peek().text);
        declaring.emplace_back(peek(2).text);
        p.assign = peek(3).kind == token_kind::assign;
        for (int k = 0; k < 4; ++k) {
          next();
        }
      }
      if (p.assign) {
        for (const std::string& v : declaring) {
          if (!declared(v)) {
            return fail(p.line, "undefined variable \"" + v + "\"");
          }
        }
      }
    }
    while (true) {
      command c;
      if (!parse_command(c, end)) {
        return false;
      }
      if (c.args.empty()) {
        const token& t = peek();
        if (p.commands.empty() && t.kind == end) {
          return fail(t.line, "missing value for " + std::string(context));
        }
        return fail(t.line, "missing command in pipeline");
      }
      // A stage after the first must start with a function: {{1 | 2}} fails at stage 2.
      if (!p.commands.empty() && c.args[0].type != operand::kind::function) {
        return fail(p.line, "non executable command in pipeline stage " +
                                std::to_string(p.commands.size() + 1));
      }
      // A bare nil has the name "nil" on a literal operand. The string "nil" leaves that name
      // empty, so it passes this test.
      if (c.args.size() == 1 && c.args[0].type == operand::kind::literal &&
          c.args[0].name == "nil") {
        return fail(p.line, "nil is not a command");
      }
      p.commands.push_back(std::move(c));
      const token& t = peek();
      if (t.kind == token_kind::pipe) {
        next();
        continue;
      }
      if (t.kind == end) {
        break;
      }
      return fail(t.line, "unexpected " + describe(t) + " in " + std::string(context));
    }
    // New names enter the scope after the commands have been parsed, so "$x := $x" fails unless an
    // outer $x exists. An assignment adds nothing, as its variable is declared already.
    if (!p.assign) {
      vars_.insert(vars_.end(), declaring.begin(), declaring.end());
    }
    p.variables = std::move(declaring);
    return true;
  }

  // Collects operands up to a pipe, a closing token or the end of input and leaves that token
  // unread. It may stop at a token other than `end`, such as a stray ")", and parse_pipeline()
  // then reports it. An empty command is also left for parse_pipeline() to refuse.
  bool parse_command(command& c, token_kind end) {
    while (true) {
      const token& t = peek();
      if (t.kind == token_kind::pipe || t.kind == end || t.kind == token_kind::right_delim ||
          t.kind == token_kind::right_paren || t.kind == token_kind::eof) {
        break;
      }
      if (!c.args.empty() && !t.space_before) {
        return fail(t.line, "missing space before " + describe(t));
      }
      operand o;
      if (!parse_operand(o)) {
        return false;
      }
      c.args.push_back(std::move(o));
    }
    // Arguments may follow a function name and nothing else, so {{.Name 1}} is an error.
    if (c.args.size() > 1 && c.args[0].type != operand::kind::function) {
      return fail(peek().line, "can't give argument to non-function");
    }
    return true;
  }

  // Expects an empty chain or one that begins with a dot. ".User.Name" gives "User" and then
  // "Name".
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

  // Reads one operand, with any fields attached to it. Names of functions and variables are
  // resolved here, so an unknown one is a parse error and not a rendering error.
  bool parse_operand(operand& o) {
    const token& t = next();
    switch (t.kind) {
      case token_kind::identifier:
        if (t.text == "true" || t.text == "false") {
          o.type = operand::kind::literal;
          o.literal = value::of_bool(t.text == "true");
        } else if (t.text == "nil") {
          o.type = operand::kind::literal;
          o.name = "nil";
        } else if (is_function(t.text)) {
          o.type = operand::kind::function;
          o.name = std::string(t.text);
        } else if (is_keyword(t.text)) {
          return fail(t.line, "unexpected " + describe(t) + " in operand");
        } else {
          return fail(t.line, "function \"" + std::string(t.text) + "\" not defined");
        }
        break;
      case token_kind::field:
        o.type = operand::kind::dot;
        o.fields = split_fields(t.text);
        break;
      case token_kind::dot:
        o.type = operand::kind::dot;
        break;
      case token_kind::variable: {
        const size_t dot = t.text.find('.');
        o.type = operand::kind::variable;
        // "$x.A.B" splits into the name "$x" and the fields A and B; without a dot, substr takes
        // the whole text.
        o.name = std::string(t.text.substr(0, dot));
        if (dot != std::string_view::npos) {
          o.fields = split_fields(t.text.substr(dot));
        }
        if (!declared(o.name)) {
          return fail(t.line, "undefined variable \"" + o.name + "\"");
        }
        break;
      }
      case token_kind::string:
      case token_kind::char_constant: {
        std::optional<std::string> s = unquote(t.text.substr(1, t.text.size() - 2));
        if (!s) {
          return fail(t.line, "invalid syntax in " + std::string(t.text));
        }
        o.type = operand::kind::literal;
        if (t.kind == token_kind::string) {
          o.literal = value::of_string(std::move(*s));
          break;
        }
        // A character constant becomes an integer, its code point: 'A' gives 65. More than one
        // character is an error.
        std::optional<std::int64_t> cp = single_code_point(*s);
        if (!cp) {
          return fail(t.line, "malformed character constant: " + std::string(t.text));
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
          return fail(t.line, "bad number syntax: " + std::string(t.text));
        }
        o.type = operand::kind::literal;
        o.literal = std::move(*v);
        break;
      }
      case token_kind::left_paren: {
        if (++depth_ > max_depth) {
          return fail(t.line, "nesting too deep");
        }
        auto p = std::make_shared<pipeline>();
        if (!parse_pipeline(*p, "parenthesized pipeline", false, false, token_kind::right_paren)) {
          return false;
        }
        next();
        --depth_;
        o.type = operand::kind::nested;
        o.nested = std::move(p);
        // A field counts as part of the parenthesized value when no space precedes it: "(f).Name"
        // selects Name, while "(f) .Name" leaves .Name as a separate operand.
        if (peek().kind == token_kind::field && !peek().space_before) {
          o.fields = split_fields(next().text);
        }
        return true;
      }
      default:
        return fail(t.line, "unexpected " + describe(t) + " in operand");
    }
    // Fields of variables and of dot come inside their own token, so a field token directly after
    // another operand is refused, as in "true.Name".
    if (peek().kind == token_kind::field && !peek().space_before) {
      return fail(peek().line, "unexpected " + describe(peek()) + " after term");
    }
    return true;
  }

  std::string name_;
  // Owned by the caller; parse() keeps the lexer result alive while the parser runs.
  const std::vector<token>& t_;
  size_t i_ = 0;
  int depth_ = 0;
  // Line of the last end or else keyword that list() stopped at, for messages about a misplaced
  // one.
  int term_line_ = 0;
  std::vector<std::string> vars_;
  // Trees finished so far, in the order their bodies ended, so a block nested in a define comes
  // before that define.
  std::vector<tree> defined_;
  parse_error error_;
};

}  // namespace

// A later tree replaces an earlier one of the same name, except that an empty tree does not
// displace one with content.
void add_tree(tree t, tree_map& into) {
  auto it = into.find(t.name);
  if (it == into.end()) {
    // The key is copied first because moving t into the map would also move its name away.
    std::string key = t.name;
    into.emplace(std::move(key), std::move(t));
    return;
  }
  if (is_empty_tree(t.root) && !is_empty_tree(it->second.root)) {
    return;
  }
  it->second = std::move(t);
}

// Returns nullopt on success. The trees own copies of their strings, so the text need not outlive
// this call.
std::optional<parse_error> parse(std::string_view name, std::string_view text, tree_map& into) {
  lex_result lexed = lex(text);
  if (!lexed.ok) {
    return parse_error{lexed.error_line, std::move(lexed.error)};
  }
  return parser(name, lexed.tokens).run(into);
}

}  // namespace host::html_template
