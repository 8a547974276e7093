/*
 * Builds the values that actions compute, tests and prints them, and tells blank template bodies
 * from real ones. The `of_` functions set `type` and the one member that goes with it; `truth`,
 * `text` and `kind_name` switch on `type`, so the other members keep their defaults and are not
 * read.
 */
#include "html_template/tree.h"

#include <charconv>

namespace html_template {

value value::of_bool(bool v) {
  value out;
  out.type = kind::boolean;
  out.b = v;
  return out;
}

value value::of_int(std::int64_t v) {
  value out;
  out.type = kind::integer;
  out.i = v;
  return out;
}

value value::of_real(double v) {
  value out;
  out.type = kind::real;
  out.d = v;
  return out;
}

value value::of_string(std::string v) {
  value out;
  out.type = kind::string;
  out.s = std::move(v);
  return out;
}

bool value::truth() const {
  switch (type) {
    case kind::none:
      return false;
    case kind::boolean:
      return b;
    case kind::integer:
      return i != 0;
    case kind::real:
      // Both 0.0 and -0.0 are false, but NaN is true, as it compares unequal to 0.
      return d != 0;
    case kind::string:
      return !s.empty();
  }
  return false;
}

std::string value::text() const {
  switch (type) {
    case kind::none:
      return {};
    case kind::boolean:
      return b ? "true" : "false";
    case kind::integer:
      return std::to_string(i);
    case kind::real: {
      char buf[64];
      // Without a format, `to_chars` writes the shortest text that reads back as the same double:
      // 2.0 gives "2".
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
      return ec == std::errc{} ? std::string(buf, end) : std::string();
    }
    case kind::string:
      return s;
  }
  return {};
}

const char* value::kind_name() const {
  switch (type) {
    case kind::none:
      return "no value";
    case kind::boolean:
      return "bool";
    case kind::integer:
      return "int";
    case kind::real:
      return "float";
    case kind::string:
      return "string";
  }
  return "?";
}

bool is_empty_tree(const node_list& list) {
  for (const node& n : list) {
    // Any action or call counts as content, even if it would print nothing; an empty list is
    // blank.
    if (n.type != node::kind::text) {
      return false;
    }
    if (n.text.find_first_not_of(" \t\r\n") != std::string::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace html_template
