#pragma once

// The JSON writer: the fixed string escaping, and `layout`, which lays a document out in the
// 4-space indented form into one buffer. Writing cannot fail.
//
// Layout: a bracket opens at the end of its line; every member or element stands on its own line,
// indented four spaces per level; all but the last end with ','; a closing bracket stands alone at
// the indentation of the line its value began on. A member is "key": value. Lines are joined by a
// single line feed, and none follows the last bracket.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace json {

// Appends `text` as a JSON string: `"` `\` line feed, carriage return and tab as two-character
// escapes, other bytes below 0x20 as \u00xx (lower-case hex), `<` `>` `&` as \u003c \u003e
// \u0026, U+2028 and U+2029 as \u2028 and \u2029, each byte that is not part of valid UTF-8 as
// \ufffd, and every other byte (0x7F and the rest of valid UTF-8) as it is. Runs that need no
// escape are copied in one piece.
void append_quoted(std::string& out, std::string_view text);
[[nodiscard]] std::string quote(std::string_view text);

// Builds the indented layout into one buffer. `first_` tells whether the innermost open
// container has no item yet, which decides the comma and whether its closer needs a line.
class layout {
 public:
  explicit layout(std::size_t expected_size) { out_.reserve(expected_size); }

  void open(char bracket) {
    out_.push_back(bracket);
    ++depth_;
    first_ = true;
  }
  void close(char bracket) {
    --depth_;
    if (!first_) {
      new_line();
    }
    out_.push_back(bracket);
    first_ = false;
  }
  // Starts an element of an array.
  void element() {
    if (!first_) {
      out_.push_back(',');
    }
    first_ = false;
    new_line();
  }
  // Starts a member of an object; its value follows.
  void key(std::string_view name) {
    element();
    out_.push_back('"');
    out_.append(name);  // our own ASCII keys: nothing to escape
    out_.append("\": ");
  }
  void integer(std::int64_t v) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    out_.append(digits, r.ptr);
  }
  void text(std::string_view v) { append_quoted(out_, v); }
  void null() { out_.append("null"); }

  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  void new_line() {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth_) * 4, ' ');
  }

  std::string out_;
  int depth_ = 0;
  bool first_ = true;
};

// What an empty list is written as: the API's replies write `null`, the household's `[]`.
enum class empty_list { null, brackets };

// Writes `list` as an array, each element by `put_one(out, element)`.
template <class List, class Fn>
void put_array(layout& out, const List& list, empty_list empty, Fn put_one) {
  if (list.empty() && empty == empty_list::null) {
    out.null();
    return;
  }
  out.open('[');
  for (const auto& v : list) {
    out.element();
    put_one(out, v);
  }
  out.close(']');
}

// A size to reserve for `list` written as an array: `overhead` for what stands around the
// elements, and `size_one(element)` for each.
template <class List, class Fn>
[[nodiscard]] std::size_t array_size(const List& list, std::size_t overhead, Fn size_one) {
  std::size_t n = overhead;
  for (const auto& v : list) {
    n += size_one(v);
  }
  return n;
}

// A whole document: an object whose one member `name` holds what `put_value(out)` writes, in a
// buffer reserved at `expected_size`.
template <class Fn>
[[nodiscard]] std::string one_member_object(std::string_view name, std::size_t expected_size,
                                            Fn put_value) {
  layout out(expected_size);
  out.open('{');
  out.key(name);
  put_value(out);
  out.close('}');
  return out.take();
}

}  // namespace json
