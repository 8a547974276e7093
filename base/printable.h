#pragma once

namespace base {

// Whether a code point is printable: a letter, mark, number, punctuation or symbol of Unicode
// 15.0, or the ASCII blank. Other blanks (U+00A0, U+3000), line and paragraph separators, format
// characters and unassigned code points are not.
[[nodiscard]] bool is_printable(char32_t c);

}  // namespace base
