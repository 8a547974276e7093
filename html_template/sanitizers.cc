/*
 * Rewrites one printed value at a time to suit the place where it stands in the page. sanitize
 * picks one routine per escaper, and the routines are of two sorts: filters judge an attribute
 * name, URL or style value whole and swap a refused one for a fixed marker, while escapers go
 * through the bytes and rewrite those with a meaning in that place. No state is kept between
 * calls, so in a chain each result is simply the next call's string, and the order of the chain
 * matters. classify_attribute also guards the attribute-name filter.
 */
#include "html_template/sanitizers.h"

#include <array>

#include "base/text.h"

namespace html_template {
namespace {

// What replaces a value that is unsafe where it stands; it is harmless in every place and easy
// to search for.
constexpr std::string_view unsafe_replacement = "unsafe-value";

// Makes one pass and does not look for entities already in the input, so "&lt;" comes out as
// "&amp;lt;" and shows on the page as it was typed.
std::string escape_html(std::string_view s, bool unquoted) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '+':
        out += "&#43;";
        break;
      case '\0':
        out += "\xEF\xBF\xBD";  // U+FFFD: a NUL would end the text in some parsers
        break;
      case '\t':
      case '\n':
      case '\v':
      case '\f':
      case '\r':
      case ' ':
      case '=':
      case '`':
        // Without quotes a blank would end the value, so it becomes a numeric reference: a tab is
        // byte 9 and gives "&#9;". Between quotes these bytes are ordinary text.
        if (unquoted) {
          out += "&#" + std::to_string(static_cast<int>(c)) + ";";
        } else {
          out.push_back(c);
        }
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Only letters, digits and "-" pass, so "xlink:href" is already refused for its colon, before its
// kind is looked at. An empty name is refused because the value after it would have no name.
std::string filter_attr_name(std::string_view s) {
  if (s.empty()) {
    return std::string(unsafe_replacement);
  }
  for (char c : s) {
    if (!base::is_alnum(c) && c != '-') {
      return std::string(unsafe_replacement);
    }
  }
  std::string name = base::ascii_lower(s);
  // A name that would make its value a script, style or URL must not come from a value.
  if (classify_attribute(name) != attribute_kind::plain) {
    return std::string(unsafe_replacement);
  }
  return name;
}

// A colon ends a scheme only when no "/", "?" or "#" comes before it. In "JavaScript:alert(1)" the
// colon is at 10 and none of them is found (npos > 10), so "javascript" is checked and refused; in
// "/a:b" the slash at 0 precedes the colon at 2, so the URL is relative and passes. The scheme is
// lowered for the comparison alone; the result keeps its case.
std::string filter_url(std::string_view s) {
  const size_t colon = s.find(':');
  if (colon != std::string_view::npos && s.find_first_of("/?#") > colon) {
    const std::string scheme = base::ascii_lower(s.substr(0, colon));
    if (scheme != "http" && scheme != "https" && scheme != "mailto") {
      // The "#" turns the marker into a fragment, so following the link stays on the page.
      // url_normalize keeps "#", so the marker survives that step.
      return "#" + std::string(unsafe_replacement);
    }
  }
  return std::string(s);
}

std::string percent_encode(std::string_view s, bool keep_reserved) {
  // A URL that is only normalised keeps its reserved characters, and "%" too, so escapes already
  // in it are not escaped again; a value going into a query part keeps none of them.
  constexpr std::string_view reserved = "!#$&'()*+,/:;=?@[]%";
  return base::percent_encode(s, keep_reserved ? reserved : std::string_view());
}

// `cp` must fit in four hex digits, the fixed length of this escape; callers pass a single byte or
// one of the two line separators.
void append_u_escape(std::string& out, unsigned cp) {
  out += "\\u";
  base::append_hex(out, cp, 4);
}

// json is a whole double-quoted literal that js_value builds; in the other three the delimiters
// are already in the page and only the text between them is written.
enum class js_place { json, string, template_literal, regexp };

std::string escape_js(std::string_view s, js_place place) {
  std::string out;
  out.reserve(s.size() + 2);
  for (size_t k = 0; k < s.size(); ++k) {
    const char c = s[k];
    // U+2028 and U+2029 end a line in older script parsers, even inside a string.
    if (c == '\xE2' && k + 2 < s.size() && s[k + 1] == '\x80' &&
        (s[k + 2] == '\xA8' || s[k + 2] == '\xA9')) {
      append_u_escape(out, s[k + 2] == '\xA8' ? 0x2028 : 0x2029);
      k += 2;
      continue;
    }
    // A case that ends in `continue` is finished with its byte; what leaves the switch goes on to
    // the control-byte test and then to the rules of each place.
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '"':
        if (place == js_place::json) {
          out += "\\\"";
          continue;
        }
        append_u_escape(out, '"');
        continue;
      case '<':
      case '>':
      case '&':
      case '\'':
      case '`':
        append_u_escape(out, static_cast<unsigned char>(c));
        continue;
      case '/':
        out += place == js_place::json ? "/" : "\\/";
        continue;
      default:
        break;
    }
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, count as
    // below 0x20 and be escaped on its own, breaking its character.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      append_u_escape(out, static_cast<unsigned char>(c));
      continue;
    }
    if (place == js_place::string || place == js_place::json) {
      out.push_back(c);
      continue;
    }
    if (place == js_place::template_literal && (c == '$' || c == '{' || c == '}')) {
      append_u_escape(out, static_cast<unsigned char>(c));
      continue;
    }
    // Makes the value match literally: "a.b*" becomes "a\.b\*".
    if (place == js_place::regexp &&
        std::string_view("^$.*+?()[]{}|").find(c) != std::string_view::npos) {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

// Gives a complete script expression, which is why it needs the value's type and not just its
// text: the string "5" is written with quotes, the integer 5 without.
std::string js_value(const value& v) {
  switch (v.type) {
    case value::kind::none:
      return {};
    case value::kind::boolean:
    case value::kind::integer:
    case value::kind::real:
      // Blanks keep a number or keyword from joining the tokens around it ("x-{{-1}}").
      return " " + v.text() + " ";
    case value::kind::string:
      return "\"" + escape_js(v.s, js_place::json) + "\"";
  }
  return {};
}

// Refuses rather than escapes. Having the backslash and "/" in the refused set also means that no
// CSS escape or comment can split or disguise the words looked for below.
std::string filter_css(std::string_view s) {
  for (char c : s) {
    if (std::string_view("\"'()/;@[\\]`{}<>&").find(c) != std::string_view::npos ||
        static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return std::string(unsafe_replacement);
    }
  }
  const std::string low = base::ascii_lower(s);
  if (low.find("expression") != std::string::npos || low.find("mozbinding") != std::string::npos) {
    return std::string(unsafe_replacement);
  }
  return std::string(s);
}

// Writes a special byte as a backslash and its hex code without leading zeros: '"' is 0x22 and
// gives "\22", a newline is 0x0A and gives "\a".
std::string escape_css(std::string_view s) {
  std::string out;
  for (size_t k = 0; k < s.size(); ++k) {
    const char c = s[k];
    if (std::string_view("\"&'()+/:;<>\\{}").find(c) == std::string_view::npos &&
        static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
      out.push_back(c);
      continue;
    }
    const auto b = static_cast<unsigned char>(c);
    out.push_back('\\');
    if (b >= 16) {
      out.push_back(base::lower_hex_digits[b >> 4]);
    }
    out.push_back(base::lower_hex_digits[b & 15]);
    // A hex digit or blank after the escape would be read as part of it.
    const char next = k + 1 < s.size() ? s[k + 1] : '\0';
    // In a"b the "b" is a hex digit, so the result is "a\22 b"; the parser drops that one blank.
    // In "<x" the "x" is not, and "\3cx" needs none.
    if (base::hex_value(next) >= 0 || next == ' ' || next == '\t' || next == '\n') {
      out.push_back(' ');
    }
  }
  return out;
}

}  // namespace

// The tests run in order and the first match decides. "on" is tested on the full name, before a
// prefix is cut off.
attribute_kind classify_attribute(std::string_view name) {
  std::string n = base::ascii_lower(name);
  if (n.starts_with("on")) {
    return attribute_kind::script;
  }
  // At most one prefix goes, so "data-src" is judged as "src" and "data-style" as "style".
  if (n.starts_with("data-")) {
    n.erase(0, 5);
  } else if (const size_t colon = n.find(':'); colon != std::string::npos) {
    n.erase(0, colon + 1);  // "xlink:href" is an href
  }
  if (n == "style") {
    return attribute_kind::style;
  }
  static constexpr std::array<std::string_view, 17> url_names = {
      "action", "archive",    "background", "cite",   "classid",  "codebase",
      "data",   "formaction", "href",       "icon",   "longdesc", "manifest",
      "poster", "profile",    "src",        "usemap", "xmlns"};
  for (std::string_view u : url_names) {
    if (n == u) {
      return attribute_kind::url;
    }
  }
  // Catches names outside the list by a part of them, such as "srcset" or "data-user-url"; a
  // chance match also counts as a URL.
  if (n.find("src") != std::string::npos || n.find("uri") != std::string::npos ||
      n.find("url") != std::string::npos) {
    return attribute_kind::url;
  }
  return attribute_kind::plain;
}

// All cases but js_value work on the value's text. An `e` that matches no case prints nothing.
std::string sanitize(escaper e, const value& v) {
  switch (e) {
    case escaper::elide:
      return {};
    case escaper::html:
      return escape_html(v.text(), false);
    case escaper::html_unquoted:
      return escape_html(v.text(), true);
    case escaper::attr_name:
      return filter_attr_name(v.text());
    case escaper::url_filter:
      return filter_url(v.text());
    case escaper::url_normalize:
      return percent_encode(v.text(), true);
    case escaper::url_query:
      return percent_encode(v.text(), false);
    case escaper::js_value:
      return js_value(v);
    case escaper::js_string:
      return escape_js(v.text(), js_place::string);
    case escaper::js_template:
      return escape_js(v.text(), js_place::template_literal);
    case escaper::js_regexp: {
      std::string out = escape_js(v.text(), js_place::regexp);
      return out.empty() ? "(?:)" : out;  // "//" would start a comment
    }
    case escaper::css_value:
      return filter_css(v.text());
    case escaper::css_string:
      return escape_css(v.text());
  }
  return {};
}

}  // namespace html_template
