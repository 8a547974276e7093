#include "html_template/markup_context.h"

#include "base/failure.h"
#include "base/text.h"

namespace html_template {
namespace {

bool is_word_char(char c) { return base::is_alpha(c) || base::is_digit(c) || c == '_' || c == '$'; }

std::string_view element_name(element e) {
  switch (e) {
    case element::script:
      return "script";
    case element::style:
      return "style";
    case element::textarea:
      return "textarea";
    case element::title:
      return "title";
    case element::none:
      break;
  }
  return "";
}

element element_for(std::string_view tag_name) {
  const std::string n = base::ascii_lower(tag_name);
  for (element e : {element::script, element::style, element::textarea, element::title}) {
    if (n == element_name(e)) {
      return e;
    }
  }
  return element::none;
}

// Where the end tag of element `e` starts in `s`: "</name" followed by a blank, "/", ">" or
// the end of the text.
size_t find_end_tag(std::string_view s, element e) {
  const std::string_view name = element_name(e);
  for (size_t k = s.find("</"); k != std::string_view::npos; k = s.find("</", k + 1)) {
    if (!base::starts_with_ignoring_ascii_case(s.substr(k + 2), name)) {
      continue;
    }
    const size_t after = k + 2 + name.size();
    if (after == s.size() || base::is_html_space(s[after]) || s[after] == '/' || s[after] == '>') {
      return k;
    }
  }
  return std::string_view::npos;
}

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

class text_machine {
 public:
  text_machine(context& c, std::string& out) : c_(c), out_(out) {}

  // Gives false (with `error`) when the text is one the escaper cannot follow.
  bool run(std::string_view s) {
    while (!s.empty()) {
      switch (c_.st) {
        case state::text:
          s = text(s);
          break;
        case state::rcdata:
          s = rcdata(s);
          break;
        case state::html_comment: {
          const size_t end = s.find("-->");
          if (end == std::string_view::npos) {
            return true;
          }
          c_ = context{};
          s.remove_prefix(end + 3);
          break;
        }
        case state::tag:
        case state::attr_name:
        case state::after_name:
        case state::before_value:
          s = tag(s);
          break;
        default:
          if (!value_or_content(s)) {
            return false;
          }
      }
    }
    return true;
  }

  std::string error;

 private:
  std::string_view text(std::string_view s) {
    const size_t lt = s.find('<');
    if (lt == std::string_view::npos) {
      out_.append(s);
      return {};
    }
    out_.append(s.substr(0, lt));
    s.remove_prefix(lt);
    if (s.starts_with("<!--")) {
      c_.st = state::html_comment;
      return s.substr(4);
    }
    if (base::starts_with_ignoring_ascii_case(s, "<!doctype")) {
      out_.push_back('<');
      return s.substr(1);
    }
    const bool end_tag = s.size() > 2 && s[1] == '/' && base::is_alpha(s[2]);
    if (end_tag || (s.size() > 1 && base::is_alpha(s[1]))) {
      size_t name_end = end_tag ? 2 : 1;
      while (name_end < s.size() &&
             (base::is_alpha(s[name_end]) || base::is_digit(s[name_end]) || s[name_end] == '-' ||
              s[name_end] == ':' || s[name_end] == '_')) {
        ++name_end;
      }
      const size_t name_start = end_tag ? 2 : 1;
      out_.append(s.substr(0, name_end));
      c_ = context{};
      c_.st = state::tag;
      c_.el = end_tag ? element::none : element_for(s.substr(name_start, name_end - name_start));
      return s.substr(name_end);
    }
    out_ += "&lt;";
    return s.substr(1);
  }

  std::string_view rcdata(std::string_view s) {
    const size_t end = find_end_tag(s, c_.el);
    const std::string_view content = s.substr(0, end);
    for (char ch : content) {
      if (ch == '<') {
        out_ += "&lt;";
      } else {
        out_.push_back(ch);
      }
    }
    if (end == std::string_view::npos) {
      return {};
    }
    c_ = context{};  // the end tag is read as one in HTML text
    return s.substr(end);
  }

  std::string_view tag(std::string_view s) {
    size_t k = 0;
    while (k < s.size() && base::is_html_space(s[k])) {
      ++k;
    }
    out_.append(s.substr(0, k));
    s.remove_prefix(k);
    if (s.empty()) {
      return s;
    }
    switch (c_.st) {
      case state::after_name:
        if (s[0] == '=') {
          out_.push_back('=');
          c_.st = state::before_value;
          return s.substr(1);
        }
        c_.st = state::tag;
        return s;
      case state::before_value:
        if (s[0] == '>') {
          c_.st = state::tag;
          return s;
        }
        if (s[0] == '"' || s[0] == '\'') {
          out_.push_back(s[0]);
          c_.dl = s[0] == '"' ? delim::double_quote : delim::single_quote;
          start_value();
          return s.substr(1);
        }
        c_.dl = delim::space;
        start_value();
        return s;
      case state::attr_name:
        return attribute_name(s, false);
      default:
        break;
    }
    if (s[0] == '>') {
      out_.push_back('>');
      const element e = c_.el;
      c_ = context{};
      c_.el = e;
      switch (e) {
        case element::script:
          c_.st = state::js;
          break;
        case element::style:
          c_.st = state::css;
          break;
        case element::title:
        case element::textarea:
          c_.st = state::rcdata;
          break;
        case element::none:
          c_.st = state::text;
      }
      return s.substr(1);
    }
    if (s[0] == '/') {
      out_.push_back('/');
      return s.substr(1);
    }
    return attribute_name(s, true);
  }

  std::string_view attribute_name(std::string_view s, bool fresh) {
    size_t k = fresh ? 1 : 0;  // a name may begin with "="
    while (k < s.size() && !base::is_html_space(s[k]) && s[k] != '=' && s[k] != '>' &&
           s[k] != '/') {
      ++k;
    }
    if (fresh) {
      c_.at = classify_attribute(s.substr(0, k));
    }
    out_.append(s.substr(0, k));
    c_.st = k == s.size() ? state::attr_name : state::after_name;
    return s.substr(k);
  }

  void start_value() {
    c_.up = url_part::none;
    c_.jc = js_ctx::regexp;
    switch (c_.at) {
      case attribute_kind::plain:
        c_.st = state::attr;
        break;
      case attribute_kind::url:
        c_.st = state::url;
        break;
      case attribute_kind::script:
        c_.st = state::js;
        break;
      case attribute_kind::style:
        c_.st = state::css;
        break;
    }
  }

  // The inside of an attribute value, or of a script or style element: the part up to its end
  // goes through the inner machine, then the tag (or the end tag) takes over.
  bool value_or_content(std::string_view& s) {
    size_t end = std::string_view::npos;
    switch (c_.dl) {
      case delim::double_quote:
        end = s.find('"');
        break;
      case delim::single_quote:
        end = s.find('\'');
        break;
      case delim::space:
        end = s.find_first_of(" \t\n\r\f>");
        break;
      case delim::none:
        end = find_end_tag(s, c_.el);
        break;
    }
    if (!inner(s.substr(0, end))) {
      return false;
    }
    if (end == std::string_view::npos) {
      s = {};
      return true;
    }
    if (c_.dl == delim::none) {
      c_ = context{};  // "</script" is now read as an end tag in HTML text
      s.remove_prefix(end);
      return true;
    }
    const element e = c_.el;
    const bool quoted = c_.dl != delim::space;
    c_ = context{};
    c_.st = state::tag;
    c_.el = e;
    if (quoted) {
      out_.push_back(s[end]);
      ++end;
    }
    s.remove_prefix(end);
    return true;
  }

  bool inner(std::string_view s) {
    switch (c_.st) {
      case state::attr:
        out_.append(s);
        return true;
      case state::url:
        out_.append(s);
        if (c_.up == url_part::none || c_.up == url_part::pre_query) {
          if (s.find_first_of("?#") != std::string_view::npos) {
            c_.up = url_part::query;
          } else if (!s.empty()) {
            c_.up = url_part::pre_query;
          }
        }
        return true;
      case state::css:
      case state::css_dq:
      case state::css_sq:
      case state::css_dq_url:
      case state::css_sq_url:
      case state::css_url:
      case state::css_line_cmt:
      case state::css_block_cmt:
        css(s);
        return true;
      default:
        return js(s);
    }
  }

  bool js(std::string_view s) {
    size_t k = 0;
    while (k < s.size()) {
      const char ch = s[k];
      const char next = k + 1 < s.size() ? s[k + 1] : '\0';
      size_t br = 0;
      switch (c_.st) {
        case state::js:
          if (ch == '"' || ch == '\'' || ch == '`') {
            c_.st = ch == '"' ? state::js_dq : ch == '\'' ? state::js_sq : state::js_tmpl;
            out_.push_back(ch);
            ++k;
          } else if (ch == '/' && next == '/') {
            c_.st = state::js_line_cmt;
            k += 2;
          } else if (ch == '/' && next == '*') {
            c_.st = state::js_block_cmt;
            c_.cmt_newline = false;
            k += 2;
          } else if (ch == '/') {
            if (c_.jc == js_ctx::unknown) {
              error = "'/' could start a division or a regular expression";
              return false;
            }
            if (c_.jc == js_ctx::regexp) {
              c_.st = state::js_regexp;
              c_.in_class = false;
            } else {
              c_.jc = js_ctx::regexp;
            }
            out_.push_back(ch);
            ++k;
          } else if (is_word_char(ch)) {
            size_t w = k;
            while (w < s.size() && is_word_char(s[w])) {
              ++w;
            }
            const std::string_view word = s.substr(k, w - k);
            c_.jc = is_regexp_keyword(word) ? js_ctx::regexp : js_ctx::div_op;
            out_.append(word);
            k = w;
          } else if ((ch == '+' || ch == '-') && next == ch) {
            c_.jc = js_ctx::div_op;  // "x++ / 2"
            out_.append(s.substr(k, 2));
            k += 2;
          } else {
            if (!base::is_html_space(ch)) {
              c_.jc = (ch == ')' || ch == ']') ? js_ctx::div_op : js_ctx::regexp;
            }
            out_.push_back(ch);
            ++k;
          }
          break;
        case state::js_dq:
        case state::js_sq:
        case state::js_tmpl: {
          const char quote = c_.st == state::js_dq ? '"' : c_.st == state::js_sq ? '\'' : '`';
          if (ch == '\\') {
            out_.append(s.substr(k, 2));
            k += 2;
          } else {
            if (ch == quote) {
              c_.st = state::js;
              c_.jc = js_ctx::div_op;
            }
            out_.push_back(ch);
            ++k;
          }
          break;
        }
        case state::js_regexp:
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
            c_.st = state::js;
            c_.jc = js_ctx::div_op;
          }
          out_.push_back(ch);
          ++k;
          break;
        case state::js_line_cmt:
          if (is_line_break_at(s, k, br)) {
            c_.st = state::js;  // the line break itself is written as script text
          } else {
            ++k;
          }
          break;
        case state::js_block_cmt:
          if (ch == '*' && next == '/') {
            out_.push_back(c_.cmt_newline ? '\n' : ' ');
            c_.st = state::js;
            c_.cmt_newline = false;
            k += 2;
          } else if (is_line_break_at(s, k, br)) {
            c_.cmt_newline = true;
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
      switch (c_.st) {
        case state::css:
          if (ch == '"') {
            c_.st = state::css_dq;
          } else if (ch == '\'') {
            c_.st = state::css_sq;
          } else if (ch == '/' && next == '*') {
            c_.st = state::css_block_cmt;
            k += 2;
            break;
          } else if (ch == '/' && next == '/') {
            c_.st = state::css_line_cmt;
            k += 2;
            break;
          } else if (base::starts_with_ignoring_ascii_case(s.substr(k), "url(") &&
                     (k == 0 || !(is_word_char(s[k - 1]) || s[k - 1] == '-'))) {
            out_.append(s.substr(k, 4));
            k += 4;
            while (k < s.size() && base::is_html_space(s[k])) {
              out_.push_back(s[k++]);
            }
            c_.st = state::css_url;
            if (k < s.size() && (s[k] == '"' || s[k] == '\'')) {
              c_.st = s[k] == '"' ? state::css_dq_url : state::css_sq_url;
              out_.push_back(s[k++]);
            }
            break;
          }
          out_.push_back(ch);
          ++k;
          break;
        case state::css_dq:
        case state::css_sq:
        case state::css_dq_url:
        case state::css_sq_url: {
          const bool dq = c_.st == state::css_dq || c_.st == state::css_dq_url;
          if (ch == '\\') {
            out_.append(s.substr(k, 2));
            k += 2;
            break;
          }
          if (ch == (dq ? '"' : '\'')) {
            c_.st = state::css;
          }
          out_.push_back(ch);
          ++k;
          break;
        }
        case state::css_url:
          if (ch == ')') {
            c_.st = state::css;
          }
          out_.push_back(ch);
          ++k;
          break;
        case state::css_line_cmt:
          if (ch == '\n' || ch == '\r' || ch == '\f') {
            c_.st = state::css;
          } else {
            ++k;
          }
          break;
        case state::css_block_cmt:
          if (ch == '*' && next == '/') {
            out_.push_back(' ');
            c_.st = state::css;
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

  context& c_;
  std::string& out_;
};

// The escaper that makes an attribute value's own delimiter safe.
void add_attr_escaper(const context& c, std::vector<escaper>& out) {
  if (c.dl == delim::double_quote || c.dl == delim::single_quote) {
    out.push_back(escaper::html);
  } else if (c.dl == delim::space) {
    out.push_back(escaper::html_unquoted);
  }
}

}  // namespace

std::string describe(const context& c) {
  switch (c.st) {
    case state::text:
      return "in HTML text";
    case state::tag:
    case state::attr_name:
    case state::after_name:
    case state::before_value:
      return "inside a tag";
    case state::html_comment:
      return "inside an HTML comment";
    default:
      break;
  }
  if (c.dl != delim::none) {
    return "inside an attribute value";
  }
  if (c.el != element::none) {
    return "inside a " + std::string(element_name(c.el)) + " element";
  }
  return "inside an element";
}

// The state machine over the template's own text. Each step consumes a prefix of `s`, appends
// its rewritten form to `out` and moves the context on.
base::failure advance(context& c, std::string_view text, std::string& out) {
  text_machine m(c, out);
  if (!m.run(text)) {
    return std::move(m.error);
  }
  return std::nullopt;
}

base::failure escapers_for(context& c, std::vector<escaper>& out) {
  switch (c.st) {
    case state::text:
    case state::rcdata:
      out.push_back(escaper::html);
      return std::nullopt;
    case state::html_comment:
    case state::js_line_cmt:
    case state::js_block_cmt:
    case state::css_line_cmt:
    case state::css_block_cmt:
      out.push_back(escaper::elide);
      return std::nullopt;
    case state::tag:
    case state::after_name:
      c.st = state::attr_name;
      c.at = attribute_kind::plain;
      out.push_back(escaper::attr_name);
      return std::nullopt;
    case state::attr_name:
      out.push_back(escaper::attr_name);
      return std::nullopt;
    case state::before_value:
      // An unquoted value begins with the action.
      c.dl = delim::space;
      c.up = url_part::none;
      c.jc = js_ctx::regexp;
      c.st = c.at == attribute_kind::url      ? state::url
             : c.at == attribute_kind::script ? state::js
             : c.at == attribute_kind::style  ? state::css
                                              : state::attr;
      return escapers_for(c, out);
    case state::attr:
      break;
    case state::url:
      switch (c.up) {
        case url_part::none:
          out.push_back(escaper::url_filter);
          out.push_back(escaper::url_normalize);
          c.up = url_part::pre_query;
          break;
        case url_part::pre_query:
          out.push_back(escaper::url_normalize);
          break;
        case url_part::query:
          out.push_back(escaper::url_query);
          break;
        case url_part::unknown:
          return "an action stands where the branches before it disagree on the part of the URL";
      }
      break;
    case state::js:
      out.push_back(escaper::js_value);
      c.jc = js_ctx::div_op;
      break;
    case state::js_dq:
    case state::js_sq:
      out.push_back(escaper::js_string);
      break;
    case state::js_tmpl:
      out.push_back(escaper::js_template);
      break;
    case state::js_regexp:
      out.push_back(escaper::js_regexp);
      break;
    case state::css:
      out.push_back(escaper::css_value);
      break;
    case state::css_dq:
    case state::css_sq:
      out.push_back(escaper::css_string);
      break;
    case state::css_dq_url:
    case state::css_sq_url:
    case state::css_url:
      out.push_back(escaper::url_filter);
      out.push_back(escaper::url_normalize);
      out.push_back(escaper::css_string);
      break;
  }
  add_attr_escaper(c, out);
  return std::nullopt;
}

std::optional<context> join(context a, context b) {
  if (a == b) {
    return a;
  }
  a.cmt_newline = b.cmt_newline = a.cmt_newline || b.cmt_newline;
  if (a.jc != b.jc) {
    a.jc = b.jc = js_ctx::unknown;
  }
  if (a.up != b.up) {
    a.up = b.up = url_part::unknown;
  }
  if (a == b) {
    return a;
  }
  return std::nullopt;
}

}  // namespace html_template
