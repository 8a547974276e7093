// scorekeeper-db: makes and looks after the service's database file.
//
// The commands and what they take are in the table `commands` below; `usage` is made from it.
//
// Passwords are read from the terminal with echo off, or from standard input when that is not a
// terminal (terminal.h); never from the command line.
//
// Exit status: 0 done, 1 refused or failed (the file is as it was), 2 wrong usage.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db_tool/backup_rotation.h"
#include "db_tool/db_file.h"
#include "db_tool/db_maintenance.h"
#include "db_tool/db_restore.h"
#include "db_tool/field_rules.h"
#include "db_tool/terminal.h"

namespace {

using db_tool::in_quotes;

constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

int fail(const std::string& message) {
  std::cerr << "scorekeeper-db: " << message << "\n";
  return exit_failed;
}

// The name this program was started by, for the commands it suggests ("build/scorekeeper-db").
std::string program = "scorekeeper-db";

using operands = std::vector<std::string>;

int run_init(const operands& a) {
  if (auto made = db_tool::create_database(a[0], {}, {}); !made) {
    return fail(made.error().message);
  }
  std::cout << "Created " << a[0] << "\n";
  return 0;
}

int run_demo(const operands& a) {
  const std::string password = db_tool::random_password();
  if (password.empty()) {
    return fail("no random password could be made");
  }
  auto made =
      db_tool::create_database(a[0], db_tool::demo_activities(), {{"demo", "admin", password}});
  if (!made) {
    return fail(made.error().message);
  }
  std::cout << "Created " << a[0] << " with demo activities and the user \"demo\".\n"
            << "  name:     demo\n"
            << "  password: " << password << "\n"
            << "This password is shown only now. Change it with:\n"
            << "  " << program << " set-password " << a[0] << " demo\n";
  return 0;
}

int run_add_user(const operands& a) {
  const std::string& name = a[1];
  const std::string& role = a[2];
  // Everything that can be refused is refused before the password is asked for.
  if (auto ok = db_tool::check_name("user name", name); !ok) {
    return fail(ok.error().message);
  }
  if (auto ok = db_tool::check_role(role); !ok) {
    return fail(ok.error().message);
  }
  auto taken = db_tool::find_user(a[0], name);
  if (!taken) {
    return fail(taken.error().message);
  }
  if (*taken) {
    std::string message = "a user named " + in_quotes(**taken) + " exists already";
    if (**taken != name) {
      message += " (names that differ only in letter case are the same name)";
    }
    return fail(message);
  }
  auto password = db_tool::read_new_password(in_quotes(name), STDIN_FILENO, std::cin, std::cerr);
  if (!password) {
    return fail(password.error().message);
  }
  auto added = db_tool::add_user(a[0], {name, role, *password});
  if (!added) {
    return fail(added.error().message);
  }
  std::cout << "Added user " << in_quotes(name) << " (uid " << *added << ", role " << role << ")\n";
  return 0;
}

// Refuses a name that no user has exactly, suggesting the one that differs only in case.
std::optional<int> refuse_unknown_user(const std::string& path, const std::string& name) {
  auto known = db_tool::find_user(path, name);
  if (!known) {
    return fail(known.error().message);
  }
  if (!*known || **known != name) {
    std::string message = "there is no user named " + in_quotes(name);
    if (*known) {
      message += " (there is " + in_quotes(**known) + ")";
    }
    return fail(message);
  }
  return std::nullopt;
}

int run_set_password(const operands& a) {
  if (auto refused = refuse_unknown_user(a[0], a[1])) {
    return *refused;
  }
  auto password = db_tool::read_new_password(in_quotes(a[1]), STDIN_FILENO, std::cin, std::cerr);
  if (!password) {
    return fail(password.error().message);
  }
  if (auto changed = db_tool::set_password(a[0], a[1], *password); !changed) {
    return fail(changed.error().message);
  }
  std::cout << "Changed the password of " << in_quotes(a[1]) << "\n";
  return 0;
}

int run_rename_user(const operands& a) {
  if (auto renamed = db_tool::rename_user(a[0], a[1], a[2]); !renamed) {
    return fail(renamed.error().message);
  }
  std::cout << "Renamed user " << in_quotes(a[1]) << " to " << in_quotes(a[2]) << "\n";
  return 0;
}

int run_list_users(const operands& a) {
  auto users = db_tool::list_users(a[0]);
  if (!users) {
    return fail(users.error().message);
  }
  std::size_t width = 4;
  for (const auto& u : *users) {
    width = std::max(width, u.name.size());
  }
  std::printf("%6s  %-*s  %s\n", "uid", static_cast<int>(width), "name", "role");
  for (const auto& u : *users) {
    std::printf("%6lld  %-*s  %s\n", static_cast<long long>(u.uid), static_cast<int>(width),
                u.name.c_str(), u.role.c_str());
  }
  return 0;
}

int run_add_activity(const operands& a) {
  auto points = db_tool::parse_points(a[2]);
  if (!points) {
    return fail("the points must be a whole number, not " + in_quotes(a[2]));
  }
  auto added = db_tool::add_activity(a[0], {a[1], *points});
  if (!added) {
    return fail(added.error().message);
  }
  std::cout << "Added activity " << in_quotes(a[1]) << " (tid " << *added << ", "
            << db_tool::count_of(*points, "point", "points") << ")\n";
  return 0;
}

int run_rename_activity(const operands& a) {
  auto tid = db_tool::parse_points(a[1]);
  if (!tid) {
    return fail("the tid must be a whole number, not " + in_quotes(a[1]) +
                "; list-activities shows them");
  }
  if (auto renamed = db_tool::rename_activity(a[0], *tid, a[2]); !renamed) {
    return fail(renamed.error().message);
  }
  std::cout << "Renamed activity " << *tid << " to " << in_quotes(a[2]) << "\n";
  return 0;
}

int run_list_activities(const operands& a) {
  auto activities = db_tool::list_activities(a[0]);
  if (!activities) {
    return fail(activities.error().message);
  }
  if (activities->empty()) {
    std::cout << "No activities.\n";
    return 0;
  }
  std::printf("%6s  %6s  %s\n", "tid", "points", "name");
  for (const auto& t : *activities) {
    std::printf("%6lld  %6lld  %s\n", static_cast<long long>(t.tid),
                static_cast<long long>(t.points), t.name.c_str());
  }
  return 0;
}

std::string who(const db_tool::completion_listing& c) {
  return c.user ? *c.user : "uid " + std::to_string(c.uid);
}
std::string what(const db_tool::completion_listing& c) {
  return c.activity ? *c.activity : "tid " + std::to_string(c.tid);
}

int run_list_completions(const operands& a) {
  std::optional<std::string> user;
  if (a.size() > 1) {
    user = a[1];
  }
  auto completions = db_tool::list_completions(a[0], user);
  if (!completions) {
    return fail(completions.error().message);
  }
  if (completions->empty()) {
    std::cout << (user ? "No completions by " + in_quotes(*user) + ".\n" : "No completions.\n");
    return 0;
  }
  std::size_t time_width = 4;
  std::size_t who_width = 4;
  for (const auto& c : *completions) {
    time_width = std::max(time_width, c.time.size());
    who_width = std::max(who_width, who(c).size());
  }
  std::printf("%6s  %-*s  %-*s  %6s  %s\n", "number", static_cast<int>(time_width), "time",
              static_cast<int>(who_width), "user", "points", "activity");
  for (const auto& c : *completions) {
    std::printf("%6lld  %-*s  %-*s  %6lld  %s\n", static_cast<long long>(c.number),
                static_cast<int>(time_width), c.time.c_str(), static_cast<int>(who_width),
                who(c).c_str(), static_cast<long long>(c.points), what(c).c_str());
  }
  std::cout << db_tool::count_of(static_cast<std::int64_t>(completions->size()), "completion",
                                 "completions")
            << ", newest first; remove one with: " << program << " remove-completion " << a[0]
            << " NUMBER\n";
  return 0;
}

int run_remove_completion(const operands& a) {
  auto number = db_tool::parse_points(a[1]);
  if (!number) {
    return fail("the completion number must be a whole number, not " + in_quotes(a[1]) +
                "; list-completions shows them");
  }
  auto removed = db_tool::remove_completion(a[0], *number);
  if (!removed) {
    return fail(removed.error().message);
  }
  std::cout << "Removed completion " << removed->number << ": " << who(*removed) << ", "
            << in_quotes(what(*removed)) << ", "
            << db_tool::count_of(removed->points, "point", "points") << ", at " << removed->time
            << "\n";
  return 0;
}

int usage_error(const std::string& what_is_wrong, const std::string& help);

// backup PATH DEST [--keep N] [--quiet]: with --keep, DEST is a folder that gets a dated copy,
// and of the dated copies there only the newest N stay; --quiet prints nothing when all went
// well, as a job run by cron should.
int run_backup(const operands& a) {
  std::optional<std::size_t> keep;
  bool quiet = false;
  for (std::size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--quiet") {
      quiet = true;
    } else if (a[i] == "--keep" && i + 1 < a.size()) {
      auto n = db_tool::parse_points(a[++i]);
      if (!n || *n < 1) {
        return usage_error("--keep takes a number of copies from 1 up, not " + in_quotes(a[i]),
                           "usage: scorekeeper-db backup PATH DEST [--keep N] [--quiet]\n");
      }
      keep = static_cast<std::size_t>(*n);
    } else {
      return usage_error(
          "backup takes --keep N and --quiet after its operands, not " + in_quotes(a[i]),
          "usage: scorekeeper-db backup PATH DEST [--keep N] [--quiet]\n");
    }
  }
  std::filesystem::path dest = a[1];
  if (keep) {
    dest /= db_tool::dated_backup_name(a[0], std::chrono::system_clock::now());
  }
  if (auto copied = db_tool::backup(a[0], dest); !copied) {
    return fail(copied.error().message);
  }
  if (!quiet) {
    std::cout << "Backed up " << a[0] << " to " << dest.string() << "\n";
  }
  if (keep) {
    auto removed = db_tool::prune_backups(a[1], a[0], *keep);
    if (!removed) {
      return fail(removed.error().message);
    }
    for (const std::filesystem::path& old : *removed) {
      if (!quiet) {
        std::cout << "Removed the old backup " << old.string() << "\n";
      }
    }
  }
  return 0;
}

int run_restore(const operands& a) {
  if (auto restored = db_tool::restore(a[0], a[1]); !restored) {
    return fail(restored.error().message);
  }
  std::cout << "Restored " << a[0] << " from " << a[1] << "\n";
  return 0;
}

int run_checkpoint(const operands& a) {
  auto done = db_tool::checkpoint(a[0]);
  if (!done) {
    return fail(done.error().message);
  }
  if (!done->log_emptied) {
    return fail(a[0] + ": the log could not be emptied while another program used the file; " +
                "run this again once the service has stopped");
  }
  std::cout << a[0] << ": every commit is in the file ("
            << db_tool::count_of(done->log_pages, "page", "pages") << " of log folded in)\n";
  return 0;
}

int run_check(const operands& a) {
  auto problems = db_tool::check(a[0]);
  if (!problems) {
    return fail(problems.error().message);
  }
  if (problems->empty()) {
    std::cout << a[0] << ": ok (integrity and schema)\n";
    return 0;
  }
  std::cerr << "scorekeeper-db: " << a[0] << ": "
            << db_tool::count_of(static_cast<std::int64_t>(problems->size()), "problem", "problems")
            << "\n";
  for (const std::string& p : *problems) {
    std::cerr << "  " << p << "\n";
  }
  return exit_failed;
}

int run_publish_roster(const operands& a) {
  auto written = db_tool::publish_roster(a[0], a[1]);
  if (!written) {
    return fail(written.error().message);
  }
  std::cout << "Wrote " << (std::filesystem::path(a[1]) / "roster.json").string() << " ("
            << db_tool::count_of(static_cast<std::int64_t>(*written), "user", "users") << ")\n";
  return 0;
}

struct command {
  std::string_view name;
  std::string_view shape;    // the operands as the usage shows them; "[NAME]" is optional
  std::size_t required = 0;  // operands that must be given
  std::size_t optional = 0;  // operands that may follow them
  std::string_view what;
  std::function<int(const operands&)> run;
};

const command commands[] = {
    {"init", "PATH", 1, 0, "an empty database with the schema", run_init},
    {"demo", "PATH", 1, 0, "the same with demo activities and the user demo", run_demo},
    {"add-user", "PATH NAME ROLE", 3, 0, "asks for the password", run_add_user},
    {"set-password", "PATH NAME", 2, 0, "asks for the new password", run_set_password},
    {"rename-user", "PATH NAME NEW-NAME", 3, 0, "keeps the number, role and password",
     run_rename_user},
    {"list-users", "PATH", 1, 0, "numbers, names and roles; never the hashes", run_list_users},
    {"add-activity", "PATH NAME POINTS", 3, 0, "POINTS is a whole number", run_add_activity},
    {"rename-activity", "PATH TID NEW-NAME", 3, 0, "keeps the points and completions",
     run_rename_activity},
    {"list-activities", "PATH", 1, 0, "numbers, points and names", run_list_activities},
    {"list-completions", "PATH [NAME]", 1, 1, "newest first, numbered; of one user with NAME",
     run_list_completions},
    {"remove-completion", "PATH NUMBER", 2, 0, "NUMBER as list-completions shows it",
     run_remove_completion},
    {"backup", "PATH DEST [--keep N] [--quiet]", 2, 3,
     "a consistent copy, also while the service runs", run_backup},
    {"restore", "PATH SOURCE", 2, 0, "SOURCE into PATH, also while the service runs", run_restore},
    {"checkpoint", "PATH", 1, 0, "folds the log into the file, once the service stopped",
     run_checkpoint},
    {"check", "PATH", 1, 0, "integrity and the tables the service reads", run_check},
    {"publish-roster", "PATH DIR", 2, 0, "writes DIR/roster.json: numbers and names",
     run_publish_roster},
};

std::string usage_line(const command& c) {
  return "scorekeeper-db " + std::string(c.name) + " " + std::string(c.shape);
}

std::string usage() {
  std::string text = "usage:\n";
  for (const command& c : commands) {
    std::string line = "  " + usage_line(c);
    line.resize(std::max<std::size_t>(line.size() + 2, 52), ' ');
    text += line + std::string(c.what) + "\n";
  }
  text += "ROLE is one of:";
  for (std::string_view r : db_tool::roles) {
    text += " " + std::string(r);
  }
  text += ". Passwords have at least " + std::to_string(db_tool::min_password_length) +
          " characters and are read from the terminal, or from standard input when it is not "
          "one.\n";
  return text;
}

int usage_error(const std::string& what_is_wrong, const std::string& help) {
  std::cerr << "scorekeeper-db: " << what_is_wrong << "\n" << help;
  return exit_usage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr && std::string_view(argv[0]).find('/') != std::string::npos) {
    program = argv[0];
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    return usage_error("no command given", usage());
  }
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::cout << usage();
    return 0;
  }
  const auto found = std::find_if(std::begin(commands), std::end(commands),
                                  [&](const command& c) { return c.name == args[0]; });
  if (found == std::end(commands)) {
    return usage_error("unknown command " + in_quotes(args[0]), usage());
  }
  const operands given(args.begin() + 1, args.end());
  if (given.size() < found->required || given.size() > found->required + found->optional) {
    const std::size_t most = found->required + found->optional;
    const std::string wanted = found->optional == 0 ? std::to_string(found->required)
                                                    : std::to_string(found->required) +
                                                          (found->optional == 1 ? " or " : " to ") +
                                                          std::to_string(most);
    return usage_error(std::string(found->name) + " takes " + wanted + " " +
                           (most == 1 ? "operand" : "operands") + " (" + std::string(found->shape) +
                           "), not " + std::to_string(given.size()),
                       "usage: " + usage_line(*found) + "\n");
  }
  return found->run(given);
}
