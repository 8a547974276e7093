/*
 * Asks for a new password with the terminal's echo switched off, and puts echo back however the
 * asking ends. An echo_off object and the signal handler share the saved settings through
 * file-wide variables, so one object must end before the next begins. read_new_password makes one
 * per attempt and gets its text through read_line.
 */
#include "db_tool/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "db_tool/field_rules.h"

namespace db_tool {
namespace {

// The terminal settings to put back if a signal arrives while echo is off, and the terminal they
// belong to; the signal handler reads them, so they are set before echo goes off.
termios saved_terminal;
volatile sig_atomic_t quiet_fd = -1;
volatile sig_atomic_t echo_is_off = 0;

extern "C" void restore_terminal_and_die(int sig) {
  if (echo_is_off) {
    tcsetattr(quiet_fd, TCSAFLUSH, &saved_terminal);
  }
  // With the default action back in place, the raised signal ends the process, so its parent sees
  // a death by signal.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

std::optional<std::string> read_line(std::istream& in) {
  std::string line;
  // A blank line reads successfully and comes back as ""; a failed read that gathered no text
  // means end of input.
  if (!std::getline(in, line) && line.empty()) {
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

echo_off::echo_off(int fd) {
  // Leaving here keeps echo_is_off at 0, so the destructor and handler touch nothing.
  if (tcgetattr(fd, &saved_terminal) != 0) {
    return;
  }
  quiet_fd = fd;
  termios quiet = saved_terminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  signal(SIGINT, restore_terminal_and_die);
  signal(SIGTERM, restore_terminal_and_die);
  signal(SIGHUP, restore_terminal_and_die);
  // TCSAFLUSH also discards input typed but not yet read.
  if (tcsetattr(fd, TCSAFLUSH, &quiet) == 0) {
    echo_is_off = 1;
  }
}

echo_off::~echo_off() {
  if (echo_is_off) {
    tcsetattr(quiet_fd, TCSAFLUSH, &saved_terminal);
    echo_is_off = 0;
  }
}

result<std::string> read_new_password(std::string_view whose, int fd, std::istream& in,
                                      std::ostream& prompts) {
  if (!isatty(fd)) {
    auto line = read_line(in);
    if (!line) {
      return refusal("no password on standard input");
    }
    return *line;
  }
  for (int attempt = 1; attempt <= password_attempts; ++attempt) {
    std::optional<std::string> first;
    std::optional<std::string> second;
    {
      // Leaving this block by return or continue also runs the destructor, so each attempt starts
      // with echo on.
      echo_off quiet(fd);
      prompts << "Password for " << whose << ": " << std::flush;
      first = read_line(in);
      if (!first) {
        return refusal("no password given");
      }
      if (auto ok = check_password(*first); !ok) {
        prompts << ok.error().message << "; try again.\n";
        continue;
      }
      prompts << "Again: " << std::flush;
      second = read_line(in);
    }
    if (!second) {
      return refusal("no password given");
    }
    if (*second == *first) {
      return *first;
    }
    prompts << "The two passwords differ; try again.\n";
  }
  return refusal("no password set after " + std::to_string(password_attempts) + " attempts");
}

}  // namespace db_tool
