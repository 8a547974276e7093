// The script and style scanner: a character-level state machine over the text of a script or a
// style. The state lives in `context` (markup_context.h), so it carries over from one piece of
// template text to the next across actions; an action's escaper is chosen by the state it meets.
//
// Script states (`context::state`), with `next_slash` telling what a "/" would start in js:
//
//   js            code. '"' -> js_dq, "'" -> js_sq, "`" -> js_tmpl, "//" -> js_line_cmt,
//                 "/*" -> js_block_cmt; "/" -> js_regexp when next_slash is regexp, else it
//                 divides (and an unknown next_slash is an error). After a word next_slash is
//                 regexp when the word is a keyword that can precede an expression ("return",
//                 "typeof"), else division; a numeric literal is one word with its "." ("42./2"
//                 divides); after ")", "]", "++" and "--" it is division; after any other
//                 punctuation, regexp. Blanks leave it as it was.
//                 Inside a substitution (open_braces not empty) "{" pushes "{", and "}" pops:
//                 popping "$" -> js_tmpl, the literal going on.
//   js_dq, js_sq  a string: a backslash escapes the next byte; the closing quote -> js (division).
//   js_tmpl       a template literal: a backslash escapes the next byte; "`" -> js (division);
//                 "${" pushes "$" -> js (regexp), so the substitution is read as code: its
//                 comments are left out, a "`" in it starts a nested literal, and an action in it
//                 is escaped as a value. The stack is as deep as the nesting of the page.
//   js_regexp     a regular expression: a backslash escapes the next byte; "[" and "]" enter
//                 and leave a class (in_class), where "/" is text; "/" outside a class -> js
//                 (division).
//   js_line_cmt   left out up to a line break (LF, CR, U+2028, U+2029), which -> js and is kept.
//   js_block_cmt  left out up to "*/", which -> js and is written as one blank, or as one newline
//                 when a line break came inside (comment_spans_lines).
//
// Style states:
//
//   css           rules. '"' -> css_dq, "'" -> css_sq, "/*" -> css_block_cmt, "//" ->
//                 css_line_cmt, "url(" (not inside a longer name) -> css_url, or css_dq_url and
//                 css_sq_url when a quote follows after any blanks.
//   css_dq, css_sq, css_dq_url, css_sq_url
//                 a string: a backslash escapes the next byte; the closing quote -> css.
//   css_url       an unquoted URL: ")" -> css.
//   css_line_cmt  left out up to LF, CR or FF, which -> css and is kept.
//   css_block_cmt left out up to "*/", which -> css and is written as one blank.
//
// The end of the element or attribute value is found by the markup machine before the text
// reaches here, so no state here looks for "</script" or a closing quote of the attribute.

#include "html_template/script_scanner.h"

#include "base/text.h"

namespace html_template {
namespace {

bool is_word_char(char c) { return base::is_alpha(c) || base::is_digit(c) || c == '_' || c == '$'; }

bool is_line_break_at(std::string_view s, size_t k, size_t& length) {
  if (s[k] == '\n' || s[k] == '\r') {
    length = 1;
    return true;
  }
  // U+2028 and U+2029 end a line in scripts too.
  if (s[k] == '\xE2' && k + 2 < s.size() && s[k + 1] == '\x80' &&
      (s[k + 2] == '\xA8' || s[k + 2] == '\xA9')) {
    length = 3;
    return true;
  }
  return false;
}

bool is_regexp_keyword(std::string_view word) {
  static constexpr std::string_view words[] = {
      "break",      "case",   "continue", "delete", "do",     "else", "finally", "in",
      "instanceof", "return", "throw",    "try",    "typeof", "void", "yield",   "await"};
  for (std::string_view w : words) {
    if (w == word) {
      return true;
    }
  }
  return false;
}

size_t word_end(std::string_view s, size_t k) {
  while (k < s.size() && is_word_char(s[k])) {
    ++k;
  }
  return k;
}

// The end of the numeric literal starting at `k`: its digits, letters (a radix prefix, an
// exponent, a BigInt suffix) and "." are one word, so "42./2" divides. An exponent's sign is left
// to the punctuation rule, which gives the same answer for the digits after it.
size_t number_end(std::string_view s, size_t k) {
  while (k < s.size() && (is_word_char(s[k]) || s[k] == '.')) {
    ++k;
  }
  return k;
}

class scanner {
 public:
  scanner(context& c, std::string& out) : c_(c), out_(out) {}

  bool js(std::string_view s) {
    size_t k = 0;
    while (k < s.size()) {
      const char ch = s[k];
      const char next = k + 1 < s.size() ? s[k + 1] : '\0';
      size_t br = 0;
      switch (c_.state) {
        case markup_state::js:
          if (ch == '"' || ch == '\'' || ch == '`') {
            c_.state = ch == '"'    ? markup_state::js_dq
                       : ch == '\'' ? markup_state::js_sq
                                    : markup_state::js_tmpl;
            out_.push_back(ch);
            ++k;
          } else if (ch == '/' && next == '/') {
            c_.state = markup_state::js_line_cmt;
            k += 2;
          } else if (ch == '/' && next == '*') {
            c_.state = markup_state::js_block_cmt;
            c_.comment_spans_lines = false;
            k += 2;
          } else if (ch == '/') {
            if (c_.next_slash == slash_meaning::unknown) {
              error = "'/' could start a division or a regular expression";
              return false;
            }
            if (c_.next_slash == slash_meaning::regexp) {
              c_.state = markup_state::js_regexp;
              c_.in_class = false;
            } else {
              c_.next_slash = slash_meaning::regexp;
            }
            out_.push_back(ch);
            ++k;
          } else if (ch == '{' && !c_.open_braces.empty()) {
            c_.open_braces.push_back('{');
            c_.next_slash = slash_meaning::regexp;
            out_.push_back(ch);
            ++k;
          } else if (ch == '}' && !c_.open_braces.empty()) {
            if (c_.open_braces.back() == '$') {
              c_.state = markup_state::js_tmpl;  // the literal goes on after its substitution
            }
            c_.open_braces.pop_back();
            c_.next_slash = slash_meaning::regexp;
            out_.push_back(ch);
            ++k;
          } else if (is_word_char(ch)) {
            const size_t w = base::is_digit(ch) ? number_end(s, k) : word_end(s, k);
            const std::string_view word = s.substr(k, w - k);
            c_.next_slash =
                is_regexp_keyword(word) ? slash_meaning::regexp : slash_meaning::division;
            out_.append(word);
            k = w;
          } else if ((ch == '+' || ch == '-') && next == ch) {
            c_.next_slash = slash_meaning::division;  // "x++ / 2"
            out_.append(s.substr(k, 2));
            k += 2;
          } else {
            if (!base::is_html_space(ch)) {
              c_.next_slash =
                  (ch == ')' || ch == ']') ? slash_meaning::division : slash_meaning::regexp;
            }
            out_.push_back(ch);
            ++k;
          }
          break;
        case markup_state::js_dq:
        case markup_state::js_sq:
        case markup_state::js_tmpl: {
          const char quote = c_.state == markup_state::js_dq   ? '"'
                             : c_.state == markup_state::js_sq ? '\''
                                                               : '`';
          if (ch == '\\') {
            out_.append(s.substr(k, 2));
            k += 2;
          } else if (c_.state == markup_state::js_tmpl && ch == '$' && next == '{') {
            c_.open_braces.push_back('$');
            c_.state = markup_state::js;
            c_.next_slash = slash_meaning::regexp;  // an expression starts here
            out_.append("${");
            k += 2;
          } else {
            if (ch == quote) {
              c_.state = markup_state::js;
              c_.next_slash = slash_meaning::division;
            }
            out_.push_back(ch);
            ++k;
          }
          break;
        }
        case markup_state::js_regexp:
          if (ch == '\\') {
            out_.append(s.substr(k, 2));
            k += 2;
            break;
          }
          if (ch == '[') {
            c_.in_class = true;
          } else if (ch == ']') {
            c_.in_class = false;
          } else if (ch == '/' && !c_.in_class) {
            c_.state = markup_state::js;
            c_.next_slash = slash_meaning::division;
          }
          out_.push_back(ch);
          ++k;
          break;
        case markup_state::js_line_cmt:
          if (is_line_break_at(s, k, br)) {
            c_.state = markup_state::js;  // the line break itself is written as script text
          } else {
            ++k;
          }
          break;
        case markup_state::js_block_cmt:
          if (ch == '*' && next == '/') {
            out_.push_back(c_.comment_spans_lines ? '\n' : ' ');
            c_.state = markup_state::js;
            c_.comment_spans_lines = false;
            k += 2;
          } else if (is_line_break_at(s, k, br)) {
            c_.comment_spans_lines = true;
            k += br;
          } else {
            ++k;
          }
          break;
        default:
          out_.append(s.substr(k));
          return true;
      }
    }
    return true;
  }

  void css(std::string_view s) {
    size_t k = 0;
    while (k < s.size()) {
      const char ch = s[k];
      const char next = k + 1 < s.size() ? s[k + 1] : '\0';
      switch (c_.state) {
        case markup_state::css:
          if (ch == '"') {
            c_.state = markup_state::css_dq;
          } else if (ch == '\'') {
            c_.state = markup_state::css_sq;
          } else if (ch == '/' && next == '*') {
            c_.state = markup_state::css_block_cmt;
            k += 2;
            break;
          } else if (ch == '/' && next == '/') {
            c_.state = markup_state::css_line_cmt;
            k += 2;
            break;
          } else if (base::starts_with_ignoring_ascii_case(s.substr(k), "url(") &&
                     (k == 0 || !(is_word_char(s[k - 1]) || s[k - 1] == '-'))) {
            out_.append(s.substr(k, 4));
            k += 4;
            while (k < s.size() && base::is_html_space(s[k])) {
              out_.push_back(s[k++]);
            }
            c_.state = markup_state::css_url;
            if (k < s.size() && (s[k] == '"' || s[k] == '\'')) {
              c_.state = s[k] == '"' ? markup_state::css_dq_url : markup_state::css_sq_url;
              out_.push_back(s[k++]);
            }
            break;
          }
          out_.push_back(ch);
          ++k;
          break;
        case markup_state::css_dq:
        case markup_state::css_sq:
        case markup_state::css_dq_url:
        case markup_state::css_sq_url: {
          const bool dq = c_.state == markup_state::css_dq || c_.state == markup_state::css_dq_url;
          if (ch == '\\') {
            out_.append(s.substr(k, 2));
            k += 2;
            break;
          }
          if (ch == (dq ? '"' : '\'')) {
            c_.state = markup_state::css;
          }
          out_.push_back(ch);
          ++k;
          break;
        }
        case markup_state::css_url:
          if (ch == ')') {
            c_.state = markup_state::css;
          }
          out_.push_back(ch);
          ++k;
          break;
        case markup_state::css_line_cmt:
          if (ch == '\n' || ch == '\r' || ch == '\f') {
            c_.state = markup_state::css;
          } else {
            ++k;
          }
          break;
        case markup_state::css_block_cmt:
          if (ch == '*' && next == '/') {
            out_.push_back(' ');
            c_.state = markup_state::css;
            k += 2;
          } else {
            ++k;
          }
          break;
        default:
          out_.append(s.substr(k));
          return;
      }
    }
  }

  std::string error;

 private:
  context& c_;
  std::string& out_;
};

}  // namespace

base::failure scan_script(context& c, std::string_view text, std::string& out) {
  scanner s(c, out);
  if (!s.js(text)) {
    return std::move(s.error);
  }
  return std::nullopt;
}

void scan_style(context& c, std::string_view text, std::string& out) {
  scanner s(c, out);
  s.css(text);
}

}  // namespace html_template
