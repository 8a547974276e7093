#pragma once

// The database tool's command line: which command was asked for, its operands and options, the
// usage texts, and the usage errors with their exit status.
//
// A command's shape names its operands (PATH, "[NAME]" when optional) and its options
// ("[--every N | --on WEEKDAYS]": a group of options that exclude each other, N the value an
// option takes); what the command accepts is read from the shape, so the usage it prints and the
// words it takes cannot disagree. A word that starts with "-" is an option, never an operand,
// unless it is a negative number or follows "--"; so "init --help" shows help and creates nothing.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace db_tool {

// Exit statuses every command shares: done, refused or failed (the file as it was), wrong usage.
inline constexpr int exit_done = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

// What a command was given: its operands, in order, and its options with their values ("" for an
// option that takes none).
struct operands {
  std::vector<std::string> values;
  std::map<std::string, std::string, std::less<>> options;

  const std::string& operator[](std::size_t i) const { return values[i]; }
  std::size_t size() const { return values.size(); }
  bool has(std::string_view option) const { return options.contains(option); }
  std::optional<std::string> option(std::string_view name) const {
    const auto found = options.find(name);
    return found == options.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
};

// One command of the tool. `run` is called only with operands and options its shape allows:
// between `required` and `required + optional` operands, each option at most once, its value
// present, and at most one option of each group.
struct command {
  std::string_view name;
  std::string_view shape;    // operands ("[NAME]" optional) and options, see the top of the file
  std::size_t required = 0;  // operands that must be given
  std::size_t optional = 0;  // operands that may follow them
  std::string_view what;     // one line for the usage list and the command's --help
  std::function<int(const operands&)> run;
};

// Writes "scorekeeper-db: `what_is_wrong`" and then `help` to `err`; returns exit_usage.
int usage_error(std::ostream& err, const std::string& what_is_wrong, const std::string& help);

// Reads `args` (the words after the program's name) against `commands` and runs the command they
// name, returning its status. "--help", "-h" or "help" first prints the usage of every command to
// `out`, "--version" the tool's version, and "COMMAND --help" (or -h, anywhere before "--") that
// command's help, each with status exit_done and without running anything. A command line that
// does not fit is told on `err`, with the usage to follow, and ends with exit_usage before the
// command runs.
int run_command_line(std::span<const command> commands, const std::vector<std::string>& args,
                     std::ostream& out, std::ostream& err);

}  // namespace db_tool
