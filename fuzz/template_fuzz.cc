// The page template engine on any text: lexer, parser, contextual escaper and executor, as the
// page renders "index.html" in release mode. With a first byte of 0x01 the rest of the input is
// instead printed by an action in HTML text, to test the escaper of that place.
//
// Properties, beyond "no crash and no sanitizer report":
//   - a second rendering, which reuses the escaping analysis of the first, gives the same output
//     and the same error;
//   - text printed by an action in HTML text carries no "<" or ">" of its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "html_template/template_set.h"

namespace {

namespace ht = html_template;

void render_twice(std::string_view text) {
  ht::template_set set;
  if (set.parse("frontend/index.html", "index.html", text)) {
    return;  // a parse error: the page would fail the start
  }
  std::string first;
  const std::optional<std::string> first_error = set.execute("index.html", first);
  std::string second;
  const std::optional<std::string> second_error = set.execute("index.html", second);
  fuzz::check(first == second, "a second rendering gave other output");
  fuzz::check(first_error == second_error, "a second rendering gave another error");
}

void print_in_text(std::string_view payload) {
  if (payload.find('`') != std::string_view::npos) {
    return;  // cannot be a raw string literal
  }
  const std::string text = "<p>{{`" + std::string(payload) + "`}}</p>";
  ht::template_set set;
  if (set.parse("frontend/index.html", "index.html", text)) {
    return;
  }
  std::string out;
  if (set.execute("index.html", out)) {
    return;
  }
  fuzz::check(out.starts_with("<p>") && out.ends_with("</p>"),
              "the markup around an action changed");
  const std::string_view printed = std::string_view(out).substr(3, out.size() - 7);
  fuzz::check(printed.find_first_of("<>") == std::string_view::npos,
              "an action printed markup into HTML text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (!in.empty() && in.front() == '\x01') {
    print_in_text(in.substr(1));
  } else {
    render_twice(in);
  }
  return 0;
}
