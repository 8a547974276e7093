/*
 * Follows a page's markup through the template's own text and picks the escapers for the actions
 * in it. `advance` runs a `text_machine` over one stretch of text, rewriting it and moving the
 * `context`; `escapers_for` reads that context at an action and moves it past the action's output.
 * The context is all that passes from one call to the next, so calls must follow the order of the
 * template, with `join` merging the contexts of two branches. Attribute values, scripts and styles
 * are cut out here, and script and style text goes to separate scanners.
 */
#include "html_template/markup_context.h"

#include "base/failure.h"
#include "base/text.h"
#include "html_template/script_scanner.h"

namespace html_template {
namespace {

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
    // The name has to end here, otherwise a longer one would match: a closing tag named scripts
    // does not end a script.
    if (after == s.size() || base::is_html_space(s[after]) || s[after] == '/' || s[after] == '>') {
      return k;
    }
  }
  return std::string_view::npos;
}

class text_machine {
 public:
  text_machine(context& c, std::string& out) : c_(c), out_(out) {}

  // Gives false (with `error`) when the text is one the escaper cannot follow.
  bool run(std::string_view s) {
    // Each step gives back what it has not consumed. A step may change only the state and return
    // the same text, and the next turn then reads it under the new state.
    while (!s.empty()) {
      switch (c_.state) {
        case markup_state::text:
          s = text(s);
          break;
        case markup_state::rcdata:
          s = rcdata(s);
          break;
        case markup_state::html_comment: {
          const size_t end = s.find("-->");
          // Nothing is written for a comment. Without an end in this stretch the state stays, and
          // the next stretch goes on skipping.
          if (end == std::string_view::npos) {
            return true;
          }
          c_ = context{};
          s.remove_prefix(end + 3);
          break;
        }
        case markup_state::tag:
        case markup_state::attr_name:
        case markup_state::after_name:
        case markup_state::before_value:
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
      c_.state = markup_state::html_comment;
      return s.substr(4);
    }
    // Only the bracket is written here; the rest no longer begins with one and passes through as
    // ordinary text.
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
      c_.state = markup_state::tag;
      // An end tag gets no element, so the ">" of a closing script tag leads back to text and not
      // into script content.
      c_.in_element =
          end_tag ? element::none : element_for(s.substr(name_start, name_end - name_start));
      return s.substr(name_end);
    }
    out_ += "&lt;";
    return s.substr(1);
  }

  std::string_view rcdata(std::string_view s) {
    const size_t end = find_end_tag(s, c_.in_element);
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
    switch (c_.state) {
      // Blanks may separate a name from its "=", so the choice waits for the next visible
      // character. Anything but "=" means the attribute has no value, and that character is read
      // again in the tag state.
      case markup_state::after_name:
        if (s[0] == '=') {
          out_.push_back('=');
          c_.state = markup_state::before_value;
          return s.substr(1);
        }
        c_.state = markup_state::tag;
        return s;
      case markup_state::before_value:
        if (s[0] == '>') {
          c_.state = markup_state::tag;
          return s;
        }
        if (s[0] == '"' || s[0] == '\'') {
          out_.push_back(s[0]);
          c_.delimiter = s[0] == '"' ? delim::double_quote : delim::single_quote;
          start_value();
          return s.substr(1);
        }
        // There is no quote to consume: the first character already belongs to the value and is
        // left for `value_or_content`.
        c_.delimiter = delim::space;
        start_value();
        return s;
      case markup_state::attr_name:
        return attribute_name(s, false);
      default:
        break;
    }
    if (s[0] == '>') {
      out_.push_back('>');
      // The element has to survive the reset, because it decides how the content is read and which
      // end tag closes it.
      const element e = c_.in_element;
      c_ = context{};
      c_.in_element = e;
      switch (e) {
        case element::script:
          c_.state = markup_state::js;
          break;
        case element::style:
          c_.state = markup_state::css;
          break;
        case element::title:
        case element::textarea:
          c_.state = markup_state::rcdata;
          break;
        case element::none:
          c_.state = markup_state::text;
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
      c_.attribute = classify_attribute(s.substr(0, k));
    }
    out_.append(s.substr(0, k));
    // A name that reaches the end of the text may be continued by an action, so it is not taken as
    // finished.
    c_.state = k == s.size() ? markup_state::attr_name : markup_state::after_name;
    return s.substr(k);
  }

  void start_value() {
    c_.in_url = url_part::none;
    c_.next_slash = slash_meaning::regexp;
    switch (c_.attribute) {
      case attribute_kind::plain:
        c_.state = markup_state::attr;
        break;
      case attribute_kind::url:
        c_.state = markup_state::url;
        break;
      case attribute_kind::script:
        c_.state = markup_state::js;
        break;
      case attribute_kind::style:
        c_.state = markup_state::css;
        break;
    }
  }

  // The inside of an attribute value, or of a script or style element: the part up to its end
  // goes through the inner machine, then the tag (or the end tag) takes over.
  bool value_or_content(std::string_view& s) {
    size_t end = std::string_view::npos;
    switch (c_.delimiter) {
      case delim::double_quote:
        end = s.find('"');
        break;
      case delim::single_quote:
        end = s.find('\'');
        break;
      case delim::space:
        end = s.find_first_of(" \t\n\r\f>");
        break;
      // The end tag is looked for before the script is scanned, so it ends the element even inside
      // a script string, as HTML requires.
      case delim::none:
        end = find_end_tag(s, c_.in_element);
        break;
    }
    if (!inner(s.substr(0, end))) {
      return false;
    }
    // The value or content may go on after an action; keeping the context lets the next stretch
    // resume in the same inner state.
    if (end == std::string_view::npos) {
      s = {};
      return true;
    }
    if (c_.delimiter == delim::none) {
      c_ = context{};  // "</script" is now read as an end tag in HTML text
      s.remove_prefix(end);
      return true;
    }
    // Only the element outlives the value: in a script tag with a src attribute it must still be
    // known when ">" comes.
    const element e = c_.in_element;
    const bool quoted = c_.delimiter != delim::space;
    c_ = context{};
    c_.state = markup_state::tag;
    c_.in_element = e;
    // A closing quote belongs to the value and is consumed; a blank or ">" ending an unquoted
    // value is left for `tag`.
    if (quoted) {
      out_.push_back(s[end]);
      ++end;
    }
    s.remove_prefix(end);
    return true;
  }

  bool inner(std::string_view s) {
    switch (c_.state) {
      case markup_state::attr:
        out_.append(s);
        return true;
      case markup_state::url:
        out_.append(s);
        // "/a" moves to `pre_query`, "/a?b=" straight to `query`, and later text does not leave
        // the query. An empty piece changes nothing, so an action after it still counts as the
        // start of the URL.
        if (c_.in_url == url_part::none || c_.in_url == url_part::pre_query) {
          if (s.find_first_of("?#") != std::string_view::npos) {
            c_.in_url = url_part::query;
          } else if (!s.empty()) {
            c_.in_url = url_part::pre_query;
          }
        }
        return true;
      case markup_state::css:
      case markup_state::css_dq:
      case markup_state::css_sq:
      case markup_state::css_dq_url:
      case markup_state::css_sq_url:
      case markup_state::css_url:
      case markup_state::css_line_cmt:
      case markup_state::css_block_cmt:
        scan_style(c_, s, out_);
        return true;
      default:
        if (base::failure f = scan_script(c_, s, out_)) {
          error = std::move(*f);
          return false;
        }
        return true;
    }
  }

  context& c_;
  std::string& out_;
};

// The escaper that makes an attribute value's own delimiter safe.
void add_attr_escaper(const context& c, std::vector<escaper>& out) {
  if (c.delimiter == delim::double_quote || c.delimiter == delim::single_quote) {
    out.push_back(escaper::html);
  } else if (c.delimiter == delim::space) {
    // A blank or ">" would end this value, while a quoted one can hold them, so it gets an escaper
    // of its own.
    out.push_back(escaper::html_unquoted);
  }
}

}  // namespace

std::string describe(const context& c) {
  switch (c.state) {
    case markup_state::text:
      return "in HTML text";
    case markup_state::tag:
    case markup_state::attr_name:
    case markup_state::after_name:
    case markup_state::before_value:
      return "inside a tag";
    case markup_state::html_comment:
      return "inside an HTML comment";
    default:
      break;
  }
  // The delimiter is asked first: inside the src of a script tag both are set, and the place is
  // the attribute value.
  if (c.delimiter != delim::none) {
    return "inside an attribute value";
  }
  if (c.in_element != element::none) {
    return "inside a " + std::string(element_name(c.in_element)) + " element";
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

// Cases that break have listed the escapers of the inner language, and `add_attr_escaper` then
// puts the one for the surrounding attribute behind them. Cases that return skip that last step.
base::failure escapers_for(context& c, std::vector<escaper>& out) {
  switch (c.state) {
    case markup_state::text:
    case markup_state::rcdata:
      out.push_back(escaper::html);
      return std::nullopt;
    // Comments are left out of the page, so an action inside one gets `elide` alone.
    case markup_state::html_comment:
    case markup_state::js_line_cmt:
    case markup_state::js_block_cmt:
    case markup_state::css_line_cmt:
    case markup_state::css_block_cmt:
      out.push_back(escaper::elide);
      return std::nullopt;
    case markup_state::tag:
    case markup_state::after_name:
      c.state = markup_state::attr_name;
      c.attribute = attribute_kind::plain;
      out.push_back(escaper::attr_name);
      return std::nullopt;
    case markup_state::attr_name:
      out.push_back(escaper::attr_name);
      return std::nullopt;
    case markup_state::before_value:
      // An unquoted value begins with the action.
      c.delimiter = delim::space;
      c.in_url = url_part::none;
      c.next_slash = slash_meaning::regexp;
      c.state = c.attribute == attribute_kind::url      ? markup_state::url
                : c.attribute == attribute_kind::script ? markup_state::js
                : c.attribute == attribute_kind::style  ? markup_state::css
                                                        : markup_state::attr;
      // For href={{.X}} the state is now `url` with delimiter `space`, so the second pass lists
      // `url_filter`, `url_normalize` and `html_unquoted`. It cannot recurse again, since no state
      // chosen above is `before_value`.
      return escapers_for(c, out);
    case markup_state::attr:
      break;
    case markup_state::url:
      // In "{{.A}}/{{.B}}?q={{.C}}" A stands at the start and gets the filter as well, since it
      // could supply the scheme; B is only normalized, and C gets `url_query`.
      switch (c.in_url) {
        case url_part::none:
          out.push_back(escaper::url_filter);
          out.push_back(escaper::url_normalize);
          c.in_url = url_part::pre_query;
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
    case markup_state::js:
      out.push_back(escaper::js_value);
      // The action leaves a value behind, and a "/" after a value divides.
      c.next_slash = slash_meaning::division;
      break;
    case markup_state::js_dq:
    case markup_state::js_sq:
      out.push_back(escaper::js_string);
      break;
    case markup_state::js_tmpl:
      out.push_back(escaper::js_template);
      break;
    case markup_state::js_regexp:
      out.push_back(escaper::js_regexp);
      break;
    case markup_state::css:
      out.push_back(escaper::css_value);
      break;
    case markup_state::css_dq:
    case markup_state::css_sq:
      out.push_back(escaper::css_string);
      break;
    case markup_state::css_dq_url:
    case markup_state::css_sq_url:
    case markup_state::css_url:
      out.push_back(escaper::url_filter);
      out.push_back(escaper::url_normalize);
      out.push_back(escaper::css_string);
      break;
  }
  add_attr_escaper(c, out);
  return std::nullopt;
}

// Both arguments are copies, adjusted here before a second comparison. Only the line-break flag,
// the slash meaning and the URL part may differ; a differing state, delimiter or list of open
// braces gives nothing.
std::optional<context> join(context a, context b) {
  if (a == b) {
    return a;
  }
  a.comment_spans_lines = b.comment_spans_lines = a.comment_spans_lines || b.comment_spans_lines;
  if (a.next_slash != b.next_slash) {
    a.next_slash = b.next_slash = slash_meaning::unknown;
  }
  // Disagreement is recorded, not refused, because it matters only if a later step depends on it:
  // `pre_query` and `query` join to `unknown`, and `escapers_for` fails only when an action stands
  // there.
  if (a.in_url != b.in_url) {
    a.in_url = b.in_url = url_part::unknown;
  }
  if (a == b) {
    return a;
  }
  return std::nullopt;
}

}  // namespace html_template
