#include "records/json/writer.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "records/json/utf8.h"

namespace records::json {
namespace {

// The escape of each ASCII byte, or nothing when it is copied as it is.
constexpr std::array<std::string_view, 128> make_escape_table() {
  std::array<std::string_view, 128> t{};
  constexpr std::string_view controls[32] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\u0008", "\\t",     "\\n",     "\\u000b", "\\u000c", "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
  };
  for (int c = 0; c < 32; ++c) {
    t[c] = controls[c];
  }
  t['"'] = "\\\"";
  t['\\'] = "\\\\";
  // so that a reply can never be read as markup when it lands in a page
  t['<'] = "\\u003c";
  t['>'] = "\\u003e";
  t['&'] = "\\u0026";
  return t;
}
constexpr std::array<std::string_view, 128> ascii_escape = make_escape_table();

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

// Rough sizes of one rendered record at the depth of a list element, so that the buffer is
// reserved once; escapes that lengthen a text may still make it grow.
constexpr std::size_t task_size = 120;
constexpr std::size_t history_size = 180;

void put(layout& out, const task& v) {
  out.open('{');
  out.key("tid");
  out.integer(v.TID);
  out.key("name");
  out.text(v.Name);
  out.key("points");
  out.integer(v.Points);
  out.close('}');
}

void put(layout& out, const historyData& v) {
  out.open('{');
  out.key("uid");
  out.integer(v.UID);
  out.key("tid");
  out.integer(v.TID);
  out.key("time");
  out.text(v.Time);
  out.key("pointsGained");
  out.integer(v.PointsGained);
  out.close('}');
}

template <class T>
void put(layout& out, const std::vector<T>& list) {
  if (list.empty()) {
    out.null();
    return;
  }
  out.open('[');
  for (const T& v : list) {
    out.element();
    put(out, v);
  }
  out.close(']');
}

std::size_t size_of(const task& v) { return task_size + v.Name.size(); }
std::size_t size_of(const historyData& v) { return history_size + v.Time.size(); }

template <class T>
std::size_t size_of(const std::vector<T>& list) {
  std::size_t n = 32;
  for (const T& v : list) {
    n += size_of(v);
  }
  return n;
}

// A record or a list as the whole document.
template <class T>
std::string render(const T& value) {
  layout out(size_of(value));
  put(out, value);
  return out.take();
}

// An object whose one member `name` holds a list.
template <class T>
std::string render_wrapped(std::string_view name, const std::vector<T>& list) {
  layout out(size_of(list));
  out.open('{');
  out.key(name);
  put(out, list);
  out.close('}');
  return out.take();
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* run = p;
  const auto flush = [&] {
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
  };
  // The `length` bytes at `p` go out as `escape`; the run copied as it is starts after them.
  const auto replace = [&](std::string_view escape, std::size_t length) {
    flush();
    out.append(escape);
    p += length;
    run = p;
  };
  out.push_back('"');
  while (p != end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (ascii_escape[c].empty()) {
        ++p;
      } else {
        replace(ascii_escape[c], 1);
      }
      continue;
    }
    const std::size_t n = utf8_sequence_length(p, end);
    if (n == 0) {
      replace("\\ufffd", 1);
      continue;
    }
    // U+2028 and U+2029 end a line in JavaScript source, so they never go out raw.
    if (n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      replace(p[2] == 0xA8 ? "\\u2028" : "\\u2029", 3);
      continue;
    }
    p += n;
  }
  flush();
  out.push_back('"');
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string to_json(const loginInput& value) {
  layout out(32 + value.Name.size());
  out.open('{');
  out.key("name");
  out.text(value.Name);
  out.close('}');
  return out.take();
}

std::string to_json(const loginOutput& value) {
  layout out(80 + value.Name.size() + value.Role.size());
  out.open('{');
  out.key("uid");
  out.integer(value.UID);
  out.key("name");
  out.text(value.Name);
  out.key("role");
  out.text(value.Role);
  out.close('}');
  return out.take();
}

std::string to_json(const task& value) { return render(value); }
std::string to_json(const historyData& value) { return render(value); }
std::string to_json(const std::vector<task>& value) { return render(value); }
std::string to_json(const std::vector<historyData>& value) { return render(value); }
std::string to_json(const taskArray& value) { return render_wrapped("tasks", value.Tasks); }
std::string to_json(const historyArray& value) { return render_wrapped("history", value.History); }

}  // namespace records::json
