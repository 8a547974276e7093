/*
 * Parses the arguments of the tool and hands them to the chosen command. What a command accepts is
 * read from its `shape`, the same text that the usage shows, so the help and the parser cannot
 * disagree. General help and version are answered first, then the command is looked up, its help
 * is given if asked for, and its words are sorted into operands and options. The command runs only
 * after all these checks; a wrong call gets a message and exit_usage.
 */
#include "db_tool/command_line.h"

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "db_tool/db_access.h"
#include "db_tool/field_rules.h"

namespace db_tool {

namespace {

// The options of a shape: each with whether it takes a value and the group of options that
// exclude one another it belongs to.
struct option_shape {
  bool takes_value = false;
  // 0 means in no group; groups in brackets count from 1.
  int group = 0;
};
// Reads a shape word by word. "PATH [--every N | --on DAYS]" gives two options, both in group 1
// and both with a value; PATH is skipped, as no option stands before it.
std::map<std::string, option_shape, std::less<>> options_of(std::string_view shape) {
  std::map<std::string, option_shape, std::less<>> options;
  int group = 0;
  bool in_group = false;
  std::string last;  // the option just read, which the next word may be the value of
  std::size_t at = 0;
  while (at < shape.size()) {
    std::size_t end = shape.find(' ', at);
    end = end == std::string_view::npos ? shape.size() : end;
    std::string word(shape.substr(at, end - at));
    at = end + 1;
    if (word.starts_with('[')) {
      in_group = true;
      ++group;
      word.erase(0, 1);
    }
    const bool closes = word.ends_with(']');
    // The bracket is taken off before the word is read, but the group is closed only after it, so
    // the last option in the brackets still belongs to the group.
    if (closes) {
      word.pop_back();
    }
    if (word.starts_with("--")) {
      options[word] = {false, in_group ? group : 0};
      last = word;
    } else if (!last.empty() && !word.empty() && word != "|") {
      // Only the word straight after an option marks it as taking a value. Clearing `last` keeps a
      // later operand from being taken for a value too.
      options[last].takes_value = true;
      last.clear();
    } else {
      last.clear();
    }
    if (closes) {
      in_group = false;
    }
  }
  return options;
}

std::string usage_line(const command& c) {
  return "scorekeeper-db " + std::string(c.name) + " " + std::string(c.shape);
}

std::string usage(std::span<const command> commands) {
  std::string text = "usage:\n";
  for (const command& c : commands) {
    text += "  " + usage_line(c) + "\n      " + std::string(c.what) + "\n";
  }
  text += "  scorekeeper-db COMMAND --help   what one command does\n";
  text += "  scorekeeper-db --version\n";
  text += "The values a command stores:\n";
  for (const field_rule& r : field_rule_table) {
    text += "  " + std::string(r.field) + ": " + std::string(r.rule) + "\n";
  }
  text +=
      "Passwords are read from the terminal, or from standard input when it is not one. Exit "
      "status: 0 done, 1 refused or failed (the file as it was), 2 wrong usage, 3 (check) "
      "upgrade advised.\n";
  return text;
}

std::string command_help(const command& c) {
  std::string text = "usage: " + usage_line(c) + "\n  " + std::string(c.what) + "\n";
  text += "PATH is the database file, normally database/data.db.";
  text += " An operand that starts with \"-\" (other than a negative number) goes after \"--\".\n";
  return text;
}

std::string version() {
  return "scorekeeper-db: makes and upgrades databases of schema version " +
         std::to_string(current_version) + "; SQLite " + sqlite3_libversion() + ", libsodium " +
         sodium_version_string() + "\n";
}

// True for "--" as well, which the caller tells apart. A lone "-" is an operand, being one
// character long.
bool looks_like_option(const std::string& word) {
  // A negative number is an operand ("add-activity PATH Fine -5").
  return word.size() > 1 && word[0] == '-' &&
         !(word.size() > 1 && word[1] >= '0' && word[1] <= '9');
}

}  // namespace

// Gives back the exit status, so that a caller can report and return in one statement.
int usage_error(std::ostream& err, const std::string& what_is_wrong, const std::string& help) {
  err << "scorekeeper-db: " << what_is_wrong << "\n" << help;
  return exit_usage;
}

int run_command_line(std::span<const command> commands, const std::vector<std::string>& args,
                     std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    return usage_error(err, "no command given", usage(commands));
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    out << usage(commands);
    return exit_done;
  }
  if (args[0] == "--version") {
    out << version();
    return exit_done;
  }
  const auto found = std::find_if(commands.begin(), commands.end(),
                                  [&](const command& c) { return c.name == args[0]; });
  if (found == commands.end()) {
    return usage_error(err, "unknown command " + in_quotes(args[0]), usage(commands));
  }
  const std::string one_usage = "usage: " + usage_line(*found) + "\n";
  // Help first, before anything else is looked at: "demo --help" must not make a database.
  for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      out << command_help(*found);
      return exit_done;
    }
  }
  const auto known = options_of(found->shape);
  operands given;
  // The option that took each group, kept by name for the message about the second one.
  std::map<int, std::string> group_taken;
  bool only_operands = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    // After "--" the test for options is skipped, so any word is an operand, even a second "--".
    if (only_operands || !looks_like_option(word)) {
      given.values.push_back(word);
      continue;
    }
    if (word == "--") {
      only_operands = true;
      continue;
    }
    const auto option = known.find(word);
    if (option == known.end()) {
      return usage_error(err,
                         std::string(found->name) + " has no option " + in_quotes(word) +
                             " (an operand that starts with \"-\" goes after \"--\")",
                         one_usage);
    }
    if (given.has(word)) {
      return usage_error(err, word + " is given twice", one_usage);
    }
    if (const int group = option->second.group; group != 0) {
      // emplace leaves an earlier entry in place, so `at` names the first option of the group and
      // `word` the one that clashes with it.
      if (auto [at, fresh] = group_taken.emplace(group, word); !fresh) {
        return usage_error(err, at->second + " and " + word + " exclude each other", one_usage);
      }
    }
    std::string value;
    if (option->second.takes_value) {
      if (i + 1 >= args.size()) {
        return usage_error(err, word + " needs a value", one_usage);
      }
      // The next word is taken as it is, even if it starts with "-", and the index moves on so
      // that it is not read again as an operand.
      value = args[++i];
    }
    // An option without a value is stored with an empty text; its presence is what counts.
    given.options[word] = value;
  }
  if (given.size() < found->required || given.size() > found->required + found->optional) {
    const std::size_t most = found->required + found->optional;
    // With 1 required operand this reads "1" for none optional, "1 or 2" for one and "1 to 3" for
    // two.
    const std::string wanted = found->optional == 0 ? std::to_string(found->required)
                                                    : std::to_string(found->required) +
                                                          (found->optional == 1 ? " or " : " to ") +
                                                          std::to_string(most);
    return usage_error(err,
                       std::string(found->name) + " takes " + wanted + " " +
                           (most == 1 ? "operand" : "operands") + " (" + std::string(found->shape) +
                           "), not " + std::to_string(given.size()),
                       one_usage);
  }
  // The command's own result becomes the exit status.
  return found->run(given);
}

}  // namespace db_tool
