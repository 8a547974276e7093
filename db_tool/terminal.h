#pragma once

// What the database tool does at a terminal: reading a line, turning echo off while a password is
// typed, and asking for a new password. Passwords are read from the terminal with echo off, or as
// one line from standard input when that is not a terminal (for scripts); they never appear on the
// command line, where any user of the machine could read them in the process list.

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "db_tool/db_access.h"

namespace db_tool {

// One line of `in` without its line ending ("\n" or "\r\n"); a last line without one counts.
// Nothing at end of input.
[[nodiscard]] std::optional<std::string> read_line(std::istream& in);

// Turns echo off on the terminal `fd` for as long as it lives, keeping the newline echoed so the
// next prompt starts on a line of its own; nothing when `fd` is not a terminal. Until it ends,
// SIGINT, SIGTERM and SIGHUP put the terminal's settings back before they end the process, since
// a shell left without echo after Ctrl-C is a bad surprise. One at a time per process.
class echo_off {
 public:
  explicit echo_off(int fd);
  ~echo_off();
  echo_off(const echo_off&) = delete;
  echo_off& operator=(const echo_off&) = delete;
};

// How often a terminal user may try again after a password that is too short or a confirmation
// that differs.
inline constexpr int password_attempts = 3;

// The new password of `whose` (a quoted name, as the prompt shows it). When `fd` is a terminal:
// asked on `prompts` and read from `in` with echo off, then confirmed, and asked again while it
// is too short or the confirmation differs, up to password_attempts times. Otherwise one line of
// `in`, as it is: the database layer checks it. A refusal says what was missing.
[[nodiscard]] result<std::string> read_new_password(std::string_view whose, int fd,
                                                    std::istream& in, std::ostream& prompts);

}  // namespace db_tool
