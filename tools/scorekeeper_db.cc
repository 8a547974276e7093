// scorekeeper-db: makes and looks after the service's database file.
//
//   scorekeeper-db init PATH                     an empty database with our schema
//   scorekeeper-db demo PATH                     the same with demo activities and a demo user
//   scorekeeper-db add-user PATH NAME ROLE       asks for the new user's password
//   scorekeeper-db set-password PATH NAME        asks for the new password
//   scorekeeper-db list-users PATH               numbers, names and roles; never the hashes
//   scorekeeper-db add-activity PATH NAME POINTS
//
// Passwords are read from the terminal with echo off, or as one line from standard input when
// that is not a terminal (for scripts); they never appear on the command line, where any user of
// the machine could read them in the process list.
//
// Exit status: 0 done, 1 refused or failed (the file is as it was), 2 wrong usage.

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/db_file.h"

namespace {

constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

constexpr std::string_view usage =
    "usage:\n"
    "  scorekeeper-db init PATH\n"
    "  scorekeeper-db demo PATH\n"
    "  scorekeeper-db add-user PATH NAME ROLE\n"
    "  scorekeeper-db set-password PATH NAME\n"
    "  scorekeeper-db list-users PATH\n"
    "  scorekeeper-db add-activity PATH NAME POINTS\n"
    "Passwords are read from the terminal, or from standard input when it is not one.\n";

// The terminal settings to put back if a signal arrives while echo is off; a shell left without
// echo after Ctrl-C is a bad surprise.
termios saved_terminal;
// The type that a signal handler may share with the code it interrupts. It is set only after
// `saved_terminal` has been filled in.
volatile sig_atomic_t echo_is_off = 0;

// Puts the terminal back if needed, then raises the same signal with its default action, so that
// the parent process sees a death by that signal and not an ordinary exit.
extern "C" void restore_terminal_and_die(int sig) {
  if (echo_is_off) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// Echo off for as long as it lives.
class echo_off {
 public:
  echo_off() {
    // Fails when standard input is not a terminal; the object then does nothing, and neither does
    // its destructor.
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
      return;
    }
    termios quiet = saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Still echoes the newline, so that the next prompt starts on a line of its own after Enter.
    quiet.c_lflag |= ECHONL;
    // Installed before echo goes off, since the default action would end the program without
    // restoring the terminal.
    signal(SIGINT, restore_terminal_and_die);
    signal(SIGTERM, restore_terminal_and_die);
    signal(SIGHUP, restore_terminal_and_die);
    // The flag is raised only if the change took effect, so there is never anything undone that
    // was not done.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0) {
      echo_is_off = 1;
    }
  }
  // The signal handlers stay installed. With the flag at 0 they leave the terminal alone and just
  // pass the signal on.
  ~echo_off() {
    if (echo_is_off) {
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
      echo_is_off = 0;
    }
  }
  // The destructor of a copy would turn echo on again while the original still has to keep it off.
  echo_off(const echo_off&) = delete;
  echo_off& operator=(const echo_off&) = delete;
};

// One line of standard input without its line ending; nothing at end of input.
std::optional<std::string> read_line() {
  std::string line;
  // An empty line comes back as an empty string, which differs from nothing at all. A last line
  // without a newline is still returned, because getline fails only when it has read no character.
  if (!std::getline(std::cin, line) && line.empty()) {
    return std::nullopt;
  }
  // A line from a file with CRLF endings keeps its '\r' after getline; left there it would become
  // part of the password.
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

// The new password: asked twice on a terminal, read once from a pipe. An error message instead
// when the two differ or nothing came.
struct password_read {
  std::string password;
  std::string error;
};

password_read read_new_password(std::string_view whose) {
  if (!isatty(STDIN_FILENO)) {
    auto line = read_line();
    if (!line) {
      return {"", "no password on standard input"};
    }
    return {*line, ""};
  }
  std::optional<std::string> first;
  std::optional<std::string> second;
  {
    echo_off quiet;
    std::cerr << "Password for " << whose << ": " << std::flush;
    first = read_line();
    if (first && !first->empty()) {
      std::cerr << "Again: " << std::flush;
      second = read_line();
    }
  }
  if (!first) {
    return {"", "no password given"};
  }
  if (first->empty()) {
    return {"", ""};  // refused as empty by the database layer, with its message
  }
  if (!second || *second != *first) {
    return {"", "the two passwords differ"};
  }
  return {*first, ""};
}

// Returns the exit status so that a command can report and leave in one statement, `return
// fail(...)`.
int fail(const std::string& message) {
  std::cerr << "scorekeeper-db: " << message << "\n";
  return exit_failed;
}

int run_init(const std::string& path) {
  auto made = tools::create_database(path, {}, {});
  if (!made.ok()) {
    return fail(made.message());
  }
  std::cout << "Created " << path << "\n";
  return 0;
}

int run_demo(const std::string& path) {
  const std::string password = tools::random_password();
  if (password.empty()) {
    return fail("no random password could be made");
  }
  auto made = tools::create_database(path, tools::demo_activities(), {{"demo", "admin", password}});
  if (!made.ok()) {
    return fail(made.message());
  }
  std::cout << "Created " << path << " with demo activities and the user \"demo\".\n"
            << "  name:     demo\n"
            << "  password: " << password << "\n"
            << "This password is shown only now. Change it with:\n"
            << "  scorekeeper-db set-password " << path << " demo\n";
  return 0;
}

int run_add_user(const std::string& path, const std::string& name, const std::string& role) {
  if (name.empty()) {
    return fail("the user name is empty");
  }
  if (role.empty()) {
    return fail("the role is empty");
  }
  auto taken = tools::has_user(path, name);
  if (!taken.ok()) {
    return fail(taken.message());
  }
  if (taken.value()) {
    return fail("a user named \"" + name + "\" exists already");
  }
  auto read = read_new_password("\"" + name + "\"");
  if (!read.error.empty()) {
    return fail(read.error);
  }
  auto added = tools::add_user(path, {name, role, read.password});
  if (!added.ok()) {
    return fail(added.message());
  }
  std::cout << "Added user \"" << name << "\" (uid " << added.value() << ", role " << role << ")\n";
  return 0;
}

int run_set_password(const std::string& path, const std::string& name) {
  auto known = tools::has_user(path, name);
  if (!known.ok()) {
    return fail(known.message());
  }
  if (!known.value()) {
    return fail("there is no user named \"" + name + "\"");
  }
  auto read = read_new_password("\"" + name + "\"");
  if (!read.error.empty()) {
    return fail(read.error);
  }
  auto changed = tools::set_password(path, name, read.password);
  if (!changed.ok()) {
    return fail(changed.message());
  }
  std::cout << "Changed the password of \"" << name << "\"\n";
  return 0;
}

int run_list_users(const std::string& path) {
  auto users = tools::list_users(path);
  if (!users.ok()) {
    return fail(users.message());
  }
  std::size_t width = 4;
  for (const auto& u : users.value()) {
    width = std::max(width, u.name.size());
  }
  std::printf("%6s  %-*s  %s\n", "uid", static_cast<int>(width), "name", "role");
  for (const auto& u : users.value()) {
    std::printf("%6lld  %-*s  %s\n", static_cast<long long>(u.uid), static_cast<int>(width),
                u.name.c_str(), u.role.c_str());
  }
  return 0;
}

int run_add_activity(const std::string& path, const std::string& name, const std::string& points) {
  auto value = tools::parse_points(points);
  if (!value) {
    return fail("the points must be a whole number, not \"" + points + "\"");
  }
  auto added = tools::add_activity(path, {name, *value});
  if (!added.ok()) {
    return fail(added.message());
  }
  std::cout << "Added activity \"" << name << "\" (tid " << added.value() << ", " << *value
            << " points)\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto is = [&args](std::string_view command, std::size_t operands) {
    return args.size() == operands + 1 && args[0] == command;
  };
  if (is("init", 1)) {
    return run_init(args[1]);
  }
  if (is("demo", 1)) {
    return run_demo(args[1]);
  }
  if (is("add-user", 3)) {
    return run_add_user(args[1], args[2], args[3]);
  }
  if (is("set-password", 2)) {
    return run_set_password(args[1], args[2]);
  }
  if (is("list-users", 1)) {
    return run_list_users(args[1]);
  }
  if (is("add-activity", 3)) {
    return run_add_activity(args[1], args[2], args[3]);
  }
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::cout << usage;
    return 0;
  }
  std::cerr << usage;
  return exit_usage;
}
