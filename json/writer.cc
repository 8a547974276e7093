#include "json/writer.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "base/utf8.h"

namespace json {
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
    const std::size_t n = base::decode_utf8(p, end).length;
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

}  // namespace json
