#pragma once

// The JSON writer: each record or list rendered into one buffer in the 4-space indented layout,
// keys in declaration order, with the fixed string escaping. Rendering cannot fail.
//
// Layout: a bracket opens at the end of its line; every member or element stands on its own line,
// indented four spaces per level; all but the last end with ','; a closing bracket stands alone at
// the indentation of the line its value began on. A member is "key": value. An empty list is
// `null`. Lines are joined by a single line feed, and none follows the last bracket.

#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace records::json {

// Appends `text` as a JSON string: `"` `\` line feed, carriage return and tab as two-character
// escapes, other bytes below 0x20 as \u00xx (lower-case hex), `<` `>` `&` as \u003c \u003e
// \u0026, U+2028 and U+2029 as \u2028 and \u2029, each byte that is not part of valid UTF-8 as
// \ufffd, and every other byte (0x7F and the rest of valid UTF-8) as it is. Runs that need no
// escape are copied in one piece.
void append_quoted(std::string& out, std::string_view text);
[[nodiscard]] std::string quote(std::string_view text);

// A loginInput renders as its name alone, and a loginOutput without its password: "uid",
// "name", "role". No rendering ever carries a password.
[[nodiscard]] std::string to_json(const loginInput& value);
[[nodiscard]] std::string to_json(const loginOutput& value);
[[nodiscard]] std::string to_json(const task& value);
[[nodiscard]] std::string to_json(const taskArray& value);
[[nodiscard]] std::string to_json(const std::vector<task>& value);
[[nodiscard]] std::string to_json(const historyData& value);
[[nodiscard]] std::string to_json(const historyArray& value);
[[nodiscard]] std::string to_json(const std::vector<historyData>& value);

}  // namespace records::json
