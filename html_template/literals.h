#pragma once

// The literals of the template language: quoted strings with their escapes ("\n", "\t", "\\",
// "\"", "\'", octal "\101", "\x41", "\u00e9", "\U0001F600"), character constants and numbers
// (decimal, hexadecimal "0x1F", floating point, "_" between digits).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "html_template/tree.h"

namespace html_template {

// Decodes the body of a quoted string or character constant (without its quotes); nothing when
// an escape is malformed or names no Unicode scalar value.
[[nodiscard]] std::optional<std::string> unquote(std::string_view body);

// The code point of a decoded character constant, when it holds exactly one.
[[nodiscard]] std::optional<std::int64_t> single_code_point(std::string_view s);

// The value of a number as the lexer cut it ("-3", "0x1F", "1.5e3"); nothing when it is
// malformed or out of the range of a signed 64-bit integer.
[[nodiscard]] std::optional<value> parse_number(std::string_view text);

}  // namespace html_template
