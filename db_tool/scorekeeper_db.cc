// scorekeeper-db: makes and looks after the service's database file.
//
// The commands and what they take are in the table `commands` below; `usage` and each command's
// --help are made from it. A command's shape names its operands (PATH, "[NAME]" when optional)
// and its options ("[--every N | --on WEEKDAYS]": a group of options that exclude each other, N
// the value an option takes). A word that starts with "-" is an option, never an operand, unless
// it is a negative number or follows "--"; so "init --help" shows help and creates nothing.
//
// Passwords are read from the terminal with echo off, or from standard input when that is not a
// terminal (terminal.h); never from the command line.
//
// Exit status: 0 done, 1 refused or failed (the file is as it was), 2 wrong usage, 3 (check
// only) the service reads the file but `upgrade` would add what it lacks.

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db_tool/backup_rotation.h"
#include "db_tool/chores.h"
#include "db_tool/db_file.h"
#include "db_tool/db_maintenance.h"
#include "db_tool/db_restore.h"
#include "db_tool/db_upgrade.h"
#include "db_tool/display_width.h"
#include "db_tool/field_rules.h"
#include "db_tool/terminal.h"

namespace {

using db_tool::in_quotes;

// Success is a plain 0 in the commands. Scripts can tell these apart, so a changed value changes
// the program's interface.
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
constexpr int exit_upgrade_advised = 3;

// Prints and hands back the exit status, so that a command can end with `return fail(...)`. Errors
// go to standard error and leave standard output to results.
int fail(const std::string& message) {
  std::cerr << "scorekeeper-db: " << message << "\n";
  return exit_failed;
}
// A failure on the database at `path`, told as the person at the terminal needs it.
int fail(const std::string& path, const storage::db_error& error) {
  return fail(db_tool::explain(path, error).message);
}

// `help` is printed as it is, so it has to bring its own final newline.
int usage_error(const std::string& what_is_wrong, const std::string& help) {
  std::cerr << "scorekeeper-db: " << what_is_wrong << "\n" << help;
  return exit_usage;
}

// The name this program was started by, for the commands it suggests ("build/scorekeeper-db").
std::string program = "scorekeeper-db";

// What a command was given: its operands, in order, and its options with their values ("" for an
// option that takes none).
struct operands {
  // The command's name is not among them: PATH is at index 0 for every command in the table.
  std::vector<std::string> values;
  std::map<std::string, std::string, std::less<>> options;

  // Not checked against the size. main has compared the count with the command's `required` before
  // it runs, so those indexes exist; an optional operand needs a look at size() first.
  const std::string& operator[](std::size_t i) const { return values[i]; }
  std::size_t size() const { return values.size(); }
  bool has(std::string_view option) const { return options.contains(option); }
  // Nothing when the option was not given, which differs from "", the value of an option that
  // takes none. For such an option has() says all there is to know.
  std::optional<std::string> option(std::string_view name) const {
    const auto found = options.find(name);
    return found == options.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
};

int run_init(const operands& a) {
  // The two empty lists are the activities and the users: the new file has the schema and no rows
  // of either.
  if (auto made = db_tool::create_database(a[0], {}, {}); !made) {
    return fail(a[0], made.error());
  }
  std::cout << "Created " << a[0] << " (schema version " << db_tool::current_version << ")\n";
  return 0;
}

int run_demo(const operands& a) {
  // Made before the database, so that a failure here leaves no file behind. An empty string is how
  // random_password reports failure.
  const std::string password = db_tool::random_password();
  if (password.empty()) {
    return fail("no random password could be made");
  }
  auto made =
      db_tool::create_database(a[0], db_tool::demo_activities(), {{"demo", "admin", password}});
  if (!made) {
    return fail(a[0], made.error());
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
  // There are two layers: the outer one says whether the lookup worked, the inner one whether a
  // user was found. The value is the name as stored, which may differ from the one typed in letter
  // case. Write access is asked for already here, ahead of the password prompt.
  auto taken = db_tool::find_user(a[0], name, db_tool::access::write);
  if (!taken) {
    return fail(a[0], taken.error());
  }
  if (*taken) {
    std::string message = "a user named " + in_quotes(**taken) + " exists already";
    // If "Ann" is stored and "ann" was typed, the message names "Ann" and explains why the two
    // collide.
    if (**taken != name) {
      message += " (names that differ only in letter case are the same name)";
    }
    return fail(message);
  }
  // The prompt goes to standard error, so redirected output holds the result line alone.
  auto password = db_tool::read_new_password(in_quotes(name), STDIN_FILENO, std::cin, std::cerr);
  if (!password) {
    return fail(password.error().message);
  }
  auto added = db_tool::add_user(a[0], {name, role, *password});
  if (!added) {
    return fail(a[0], added.error());
  }
  std::cout << "Added user " << in_quotes(name) << " (uid " << *added << ", role " << role << ")\n";
  return 0;
}

// Refuses a name that no user has exactly, suggesting the one that differs only in case.
std::optional<int> refuse_unknown_user(const std::string& path, const std::string& name) {
  // Returns the exit status when the command should stop and nothing when it may go on. The lookup
  // ignores letter case, so a found name still has to be compared with the one typed.
  auto known = db_tool::find_user(path, name, db_tool::access::write);
  if (!known) {
    return fail(path, known.error());
  }
  // No match at all and a match that differs in case are both refused. In the second case the
  // stored spelling is offered, so that a password is not changed on a near miss.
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
  // The condition asks whether a status is present, not whether it is nonzero. As in run_add_user,
  // this comes before the password is asked for.
  if (auto refused = refuse_unknown_user(a[0], a[1])) {
    return *refused;
  }
  auto password = db_tool::read_new_password(in_quotes(a[1]), STDIN_FILENO, std::cin, std::cerr);
  if (!password) {
    return fail(password.error().message);
  }
  if (auto changed = db_tool::set_password(a[0], a[1], *password); !changed) {
    return fail(a[0], changed.error());
  }
  std::cout << "Changed the password of " << in_quotes(a[1]) << "\n";
  return 0;
}

int run_rename_user(const operands& a) {
  if (auto renamed = db_tool::rename_user(a[0], a[1], a[2]); !renamed) {
    return fail(a[0], renamed.error());
  }
  std::cout << "Renamed user " << in_quotes(a[1]) << " to " << in_quotes(a[2]) << "\n";
  return 0;
}

int run_list_users(const operands& a) {
  auto users = db_tool::list_users(a[0]);
  if (!users) {
    return fail(a[0], users.error());
  }
  // The heading "name" takes four columns, so the column is at least that wide even with short
  // names.
  std::size_t width = 4;
  for (const auto& u : *users) {
    width = std::max(width, db_tool::display_width(u.name));
  }
  // Names are padded by pad_right because printf counts bytes in a field width: a name with
  // letters outside ASCII would shift the columns after it.
  std::printf("%6s  %s  %s\n", "uid", db_tool::pad_right("name", width).c_str(), "role");
  for (const auto& u : *users) {
    std::printf("%6lld  %s  %s\n", static_cast<long long>(u.uid),
                db_tool::pad_right(u.name, width).c_str(), u.role.c_str());
  }
  return 0;
}

// A whole number operand, or a refusal that says what `what` must be.
std::optional<std::int64_t> number_operand(const std::string& text, const std::string& what,
                                           const std::string& hint, int& status) {
  // parse_points serves for every whole number on the command line, also for numbers that are not
  // points. `status` is written only on failure, so callers return it only when they got nothing.
  // `hint` follows the quoted text directly and therefore brings its own separator.
  auto n = db_tool::parse_points(text);
  if (!n) {
    status = fail(what + " must be a whole number, not " + in_quotes(text) + hint);
  }
  return n;
}

int run_add_activity(const operands& a) {
  int status = 0;
  auto points = number_operand(a[2], "the points", "", status);
  if (!points) {
    return status;
  }
  auto added = db_tool::add_activity(a[0], {a[1], *points});
  if (!added) {
    return fail(a[0], added.error());
  }
  std::cout << "Added activity " << in_quotes(a[1]) << " (tid " << *added << ", "
            << db_tool::count_of(*points, "point", "points") << ")\n";
  return 0;
}

int run_rename_activity(const operands& a) {
  int status = 0;
  auto tid = number_operand(a[1], "the tid", "; list-activities shows them", status);
  if (!tid) {
    return status;
  }
  if (auto renamed = db_tool::rename_activity(a[0], *tid, a[2]); !renamed) {
    return fail(a[0], renamed.error());
  }
  std::cout << "Renamed activity " << *tid << " to " << in_quotes(a[2]) << "\n";
  return 0;
}

int run_list_activities(const operands& a) {
  auto activities = db_tool::list_activities(a[0]);
  if (!activities) {
    return fail(a[0], activities.error());
  }
  if (activities->empty()) {
    std::cout << "No activities.\n";
    return 0;
  }
  // The name stands last and needs no padding, so plain printf widths do for the two numbers.
  std::printf("%6s  %6s  %s\n", "tid", "points", "name");
  for (const auto& t : *activities) {
    std::printf("%6lld  %6lld  %s\n", static_cast<long long>(t.tid),
                static_cast<long long>(t.points), t.name.c_str());
  }
  return 0;
}

// Keeps empty parts and trims nothing: "ann,,bob" gives three parts, the middle one empty, and an
// empty text gives one empty part. What to make of those is left to the caller.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma the count is npos, which takes the rest. For "ann,bob" the first
    // part is substr(0, 3), then start becomes 4 and the rest is "bob".
    parts.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) {
      return parts;
    }
    start = comma + 1;
  }
}

int run_set_chore(const operands& a) {
  int status = 0;
  auto tid = number_operand(a[1], "the tid", "; list-activities shows them", status);
  if (!tid) {
    return status;
  }
  // Repeat and assignment are set independently, and a part left unset means that the command line
  // did not mention it. The two chains below need no check for conflicts, because main has already
  // refused two options from the same group.
  db_tool::chore_change change;
  if (auto every = a.option("--every")) {
    auto days = number_operand(*every, "--every", " (a number of days)", status);
    if (!days) {
      return status;
    }
    change.repeat = "days";
    change.every = *days;
  } else if (auto on = a.option("--on")) {
    auto days = db_tool::parse_weekdays(*on);
    if (!days) {
      return fail(
          "--on takes weekdays such as mon,wed,fri (mon tue wed thu fri sat sun, each "
          "once), not " +
          in_quotes(*on));
    }
    change.repeat = "weekdays";
    change.weekdays = *days;
  } else if (a.has("--no-repeat")) {
    change.repeat = "none";
  }
  if (a.has("--anyone")) {
    change.assign = "anyone";
  } else if (auto member = a.option("--member")) {
    change.assign = "member";
    change.member = *member;
  } else if (auto turns = a.option("--turns")) {
    change.assign = "turns";
    change.turns = split_commas(*turns);
  }
  // The shape shows both groups as optional, so a command line with neither passes main and has to
  // be refused here. It counts as wrong usage, status 2, unlike a bad value for --every or --on,
  // which gives 1.
  if (!change.repeat && !change.assign) {
    return usage_error(
        "set-chore needs a repeat (--every, --on or --no-repeat), whom it falls to "
        "(--anyone, --member or --turns), or both",
        "see: " + program + " set-chore --help\n");
  }
  auto chore = db_tool::set_chore(a[0], *tid, change, db_tool::local_today());
  if (!chore) {
    return fail(a[0], chore.error());
  }
  std::cout << "Activity " << chore->tid << " " << in_quotes(chore->activity) << ": "
            << db_tool::repeat_text(*chore) << ", " << db_tool::assign_text(*chore);
  // An activity that does not repeat has no starting day worth showing.
  if (chore->repeat != "none") {
    std::cout << ", since " << chore->since;
  }
  std::cout << "\n";
  return 0;
}

int run_list_chores(const operands& a) {
  auto chores = db_tool::list_chores(a[0]);
  if (!chores) {
    return fail(a[0], chores.error());
  }
  if (chores->empty()) {
    std::cout << "No activity repeats or is assigned; set one with: " << program << " set-chore "
              << a[0] << " TID ...\n";
    return 0;
  }
  std::size_t repeat_width = 6;
  std::size_t assign_width = 6;
  for (const auto& c : *chores) {
    repeat_width = std::max(repeat_width, db_tool::display_width(db_tool::repeat_text(c)));
    assign_width = std::max(assign_width, db_tool::display_width(db_tool::assign_text(c)));
  }
  std::printf("%6s  %s  %s  %-10s  %s\n", "tid", db_tool::pad_right("repeat", repeat_width).c_str(),
              db_tool::pad_right("falls to", assign_width).c_str(), "since", "activity");
  for (const auto& c : *chores) {
    // An activity without a name is shown by its number. The strings made in this call are
    // temporaries, but they live until the whole printf statement is done, so their c_str()
    // pointers hold that long; moving one into a pointer variable beforehand would leave it
    // dangling.
    std::printf("%6lld  %s  %s  %-10s  %s\n", static_cast<long long>(c.tid),
                db_tool::pad_right(db_tool::repeat_text(c), repeat_width).c_str(),
                db_tool::pad_right(db_tool::assign_text(c), assign_width).c_str(), c.since.c_str(),
                c.activity.empty() ? ("tid " + std::to_string(c.tid)).c_str() : c.activity.c_str());
  }
  return 0;
}

// Falls back to the number when the listing has no name, for example "uid 7". The column width is
// measured on this same text, so rows with the fallback line up too.
std::string who(const db_tool::completion_listing& c) {
  return c.user ? *c.user : "uid " + std::to_string(c.uid);
}
std::string what(const db_tool::completion_listing& c) {
  return c.activity ? *c.activity : "tid " + std::to_string(c.tid);
}

int run_list_completions(const operands& a) {
  std::optional<std::string> user;
  // The one command with an optional operand, so the size is checked before index 1 is used.
  if (a.size() > 1) {
    user = a[1];
  }
  auto completions = db_tool::list_completions(a[0], user);
  if (!completions) {
    return fail(a[0], completions.error());
  }
  if (completions->empty()) {
    std::cout << (user ? "No completions by " + in_quotes(*user) + ".\n" : "No completions.\n");
    return 0;
  }
  // Both start at four, the width of the headings "time" and "user".
  std::size_t time_width = 4;
  std::size_t who_width = 4;
  for (const auto& c : *completions) {
    time_width = std::max(time_width, db_tool::display_width(c.time));
    who_width = std::max(who_width, db_tool::display_width(who(c)));
  }
  std::printf("%6s  %s  %s  %6s  %s\n", "number", db_tool::pad_right("time", time_width).c_str(),
              db_tool::pad_right("user", who_width).c_str(), "points", "activity");
  for (const auto& c : *completions) {
    std::printf("%6lld  %s  %s  %6lld  %s\n", static_cast<long long>(c.number),
                db_tool::pad_right(c.time, time_width).c_str(),
                db_tool::pad_right(who(c), who_width).c_str(), static_cast<long long>(c.points),
                what(c).c_str());
  }
  std::cout << db_tool::count_of(static_cast<std::int64_t>(completions->size()), "completion",
                                 "completions")
            << ", newest first; remove one with: " << program << " remove-completion " << a[0]
            << " NUMBER\n";
  return 0;
}

int run_remove_completion(const operands& a) {
  int status = 0;
  auto number =
      number_operand(a[1], "the completion number", "; list-completions shows them", status);
  if (!number) {
    return status;
  }
  // Gives a list because --pair can take a second completion with the one named; each is reported
  // on a line of its own.
  auto removed = db_tool::remove_completion(a[0], *number, a.has("--pair"));
  if (!removed) {
    return fail(a[0], removed.error());
  }
  for (const auto& r : *removed) {
    std::cout << "Removed completion " << r.number << ": " << who(r) << ", " << in_quotes(what(r))
              << ", " << db_tool::count_of(r.points, "point", "points") << ", at " << r.time
              << "\n";
  }
  return 0;
}

// backup PATH DEST [--keep N] [--quiet]: with --keep, DEST is a folder that gets a dated copy,
// and of the dated copies there only the newest N stay; --quiet prints nothing when all went
// well, as a job run by cron should.
int run_backup(const operands& a) {
  std::optional<std::size_t> keep;
  const bool quiet = a.has("--quiet");
  if (const auto wanted = a.option("--keep")) {
    auto n = db_tool::parse_points(*wanted);
    // Refuses 0, which would ask for no copies to stay, and negative numbers, which would turn
    // into huge ones in the cast to size_t below. This happens before any file is touched.
    if (!n || *n < 1) {
      return usage_error("--keep takes a number of copies from 1 up, not " + in_quotes(*wanted),
                         "usage: scorekeeper-db backup PATH DEST [--keep N] [--quiet]\n");
    }
    keep = static_cast<std::size_t>(*n);
  }
  std::filesystem::path dest = a[1];
  // With --keep the destination is a folder and the dated name is appended to it; otherwise DEST
  // is the file to write.
  if (keep) {
    dest /= db_tool::dated_backup_name(a[0], std::chrono::system_clock::now());
  }
  // Copies first and prunes afterwards, so a failed copy returns before any old backup is removed.
  if (auto copied = db_tool::backup(a[0], dest); !copied) {
    return fail(a[0], copied.error());
  }
  if (!quiet) {
    std::cout << "Backed up " << a[0] << " to " << dest.string() << "\n";
  }
  if (keep) {
    // Takes the folder as given, not `dest`, which by now names the new copy, and the database's
    // path to go with it. If pruning fails the status is 1 although the new copy has been made.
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
    // The error carries a finished message, so it is printed without going through `explain`.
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
  // The call can succeed and still leave pages in the log. That counts as a failure, since the
  // success message promises that every commit is in the file.
  if (!done->log_emptied) {
    return fail(a[0] + ": the log could not be emptied while another program used the file; " +
                "run this again once the service has stopped");
  }
  std::cout << a[0] << ": every commit is in the file ("
            << db_tool::count_of(done->log_pages, "page", "pages") << " of log folded in)\n";
  return 0;
}

int run_check(const operands& a) {
  const db_tool::check_report report = db_tool::check(a[0]);
  // The verdict decides the stream: a usable file's report is a result and goes to standard
  // output, also when an upgrade is advised, while an unusable one is reported as an error with
  // the program's name in front. The details follow on the same stream.
  std::ostream& out = report.outcome == db_tool::verdict::unusable ? std::cerr : std::cout;
  out << (report.outcome == db_tool::verdict::unusable ? "scorekeeper-db: " : "") << report.summary
      << "\n";
  for (const std::string& line : report.details) {
    out << "  " << line << "\n";
  }
  // There is no default, so a compiler that warns about unhandled enumerators can point here when
  // a verdict is added. The unusable case leaves through the return below.
  switch (report.outcome) {
    case db_tool::verdict::ready:
      return 0;
    case db_tool::verdict::upgrade_advised:
      return exit_upgrade_advised;
    case db_tool::verdict::unusable:
      break;
  }
  return exit_failed;
}

int run_upgrade(const operands& a) {
  auto report = db_tool::upgrade(a[0], a.has("--hash-passwords"), std::chrono::system_clock::now());
  if (!report) {
    return fail(a[0], report.error());
  }
  // No backup means that nothing was written, so this branch reports the file as untouched.
  // Passwords still in plain text are mentioned with the command that hashes them, as the upgrade
  // does not do so unasked.
  if (!report->backup) {
    std::cout << a[0] << " is at schema version " << report->to
              << " already; it was left as it is\n";
    if (report->plain_left > 0) {
      std::cout << "  "
                << db_tool::count_of(static_cast<std::int64_t>(report->plain_left), "user has",
                                     "users have")
                << " a plain-text password; hash them with: " << program << " upgrade " << a[0]
                << " --hash-passwords\n";
    }
    return 0;
  }
  std::cout << "Backed up " << a[0] << " to " << report->backup->string() << "\n";
  // A backup with equal versions arises when only passwords were hashed: a version 2 file with one
  // plain password and --hash-passwords is backed up and stays at 2, so it is "Kept" and not
  // "Upgraded".
  if (report->from == report->to) {
    std::cout << "Kept " << a[0] << " at schema version " << report->to << ":\n";
  } else {
    std::cout << "Upgraded " << a[0] << " from schema version " << report->from << " to "
              << report->to << ":\n";
  }
  for (const std::string& added : report->added) {
    std::cout << "  added " << added << "\n";
  }
  if (report->hashed > 0) {
    std::cout << "  hashed "
              << db_tool::count_of(static_cast<std::int64_t>(report->hashed), "plain-text password",
                                   "plain-text passwords")
              << " (the users sign in as before)\n";
  }
  if (report->plain_left > 0) {
    std::cout << "  left "
              << db_tool::count_of(static_cast<std::int64_t>(report->plain_left),
                                   "plain-text password", "plain-text passwords")
              << " as they are; hash them with: " << program << " upgrade " << a[0]
              << " --hash-passwords\n";
  }
  if (!report->journal_mode.empty()) {
    std::cout << "  journal mode: " << report->journal_mode << "\n";
  }
  return 0;
}

// One row of the table that drives parsing, help and dispatch. The options are read from `shape`,
// but the operands in it are text for people: `required` and `optional` are what main enforces. A
// change to the operands has to be made in both places, and the function's indexes must agree with
// it.
struct command {
  std::string_view name;
  std::string_view shape;    // operands ("[NAME]" optional) and options, see the top of the file
  std::size_t required = 0;  // operands that must be given
  std::size_t optional = 0;  // operands that may follow them
  std::string_view what;
  // What it returns becomes the exit status of the program.
  std::function<int(const operands&)> run;
};

// clang-format off
const command commands[] = {
    {"init", "PATH", 1, 0, "an empty database with the schema", run_init},
    {"demo", "PATH", 1, 0, "the same with demo activities and the user demo", run_demo},
    {"add-user", "PATH NAME ROLE", 3, 0, "asks for the password", run_add_user},
    {"set-password", "PATH NAME", 2, 0, "asks for the new password", run_set_password},
    {"rename-user", "PATH NAME NEW-NAME", 3, 0, "keeps the number, role and password", run_rename_user},
    {"list-users", "PATH", 1, 0, "numbers, names and roles; never the hashes", run_list_users},
    {"add-activity", "PATH NAME POINTS", 3, 0, "POINTS is a whole number", run_add_activity},
    {"rename-activity", "PATH TID NEW-NAME", 3, 0, "keeps the points and completions", run_rename_activity},
    {"list-activities", "PATH", 1, 0, "numbers, points and names", run_list_activities},
    {"set-chore", "PATH TID [--every N | --on WEEKDAYS | --no-repeat] [--anyone | --member NAME | --turns NAMES]", 2, 0, "how activity TID repeats and whom it falls to", run_set_chore},
    {"list-chores", "PATH", 1, 0, "the activities that repeat or are assigned", run_list_chores},
    {"list-completions", "PATH [NAME]", 1, 1, "newest first, numbered; of one user with NAME", run_list_completions},
    {"remove-completion", "PATH NUMBER [--pair]", 2, 0, "NUMBER as list-completions shows it; --pair with its undo", run_remove_completion},
    {"backup", "PATH DEST [--keep N] [--quiet]", 2, 0, "a consistent copy, also while the service runs", run_backup},
    {"restore", "PATH SOURCE", 2, 0, "SOURCE into PATH, also while the service runs", run_restore},
    {"checkpoint", "PATH", 1, 0, "folds the log into the file, once the service stopped", run_checkpoint},
    {"check", "PATH", 1, 0, "integrity, tables, schema version; 3: upgrade advised", run_check},
    {"upgrade", "PATH [--hash-passwords]", 1, 0, "backs up, then adds what the tool needs", run_upgrade},
};
// clang-format on

// The options of a shape: each with whether it takes a value and the group of options that
// exclude one another it belongs to.
struct option_shape {
  bool takes_value = false;
  // 0 means that the option stands outside brackets and excludes nothing; bracketed groups count
  // from 1.
  int group = 0;
};
// Reads the shape word by word. In "[--keep N] [--quiet]", --keep gets group 1 and, from the N
// after it, a value; --quiet gets group 2 and none, so both may be given together. In "[--anyone |
// --member NAME]" the two options share a group and exclude each other. Operands must stand before
// the options in a shape, because a plain word right after an option is read as its value, even
// past a closing bracket.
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
    // At the last word this goes one past the size, which ends the loop.
    at = end + 1;
    if (word.starts_with('[')) {
      in_group = true;
      ++group;
      word.erase(0, 1);
    }
    // Remembered before the bracket is cut off and acted on at the end of the round, so that the
    // last option in a bracket still belongs to its group.
    const bool closes = word.ends_with(']');
    if (closes) {
      word.pop_back();
    }
    if (word.starts_with("--")) {
      options[word] = {false, in_group ? group : 0};
      last = word;
    } else if (!last.empty() && !word.empty() && word != "|") {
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

// Made from the tables of commands and of field rules, so a new row in either shows up without a
// change here. The closing text on exit statuses is written by hand and has to follow the
// constants above.
std::string usage() {
  std::string text = "usage:\n";
  for (const command& c : commands) {
    text += "  " + usage_line(c) + "\n      " + std::string(c.what) + "\n";
  }
  text += "  scorekeeper-db COMMAND --help   what one command does\n";
  text += "  scorekeeper-db --version\n";
  text += "The values a command stores:\n";
  for (const db_tool::field_rule& r : db_tool::field_rule_table) {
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
  // The two library versions come from calls into the libraries, so they tell what the program is
  // running with.
  return "scorekeeper-db: makes and upgrades databases of schema version " +
         std::to_string(db_tool::current_version) + "; SQLite " + sqlite3_libversion() +
         ", libsodium " + sodium_version_string() + "\n";
}

// A lone "-" is too short and counts as an operand. "--" does count as an option, which is how it
// reaches its own branch in main. One digit after the dash is enough for an operand, so "-5x" goes
// through to the command, where parsing it as a number fails.
bool looks_like_option(const std::string& word) {
  // A negative number is an operand ("add-activity PATH Fine -5").
  return word.size() > 1 && word[0] == '-' &&
         !(word.size() > 1 && word[1] >= '0' && word[1] <= '9');
}

}  // namespace

// Settles the program's name, answers the requests that need no command, finds the command,
// answers its --help, then sorts the remaining words into operands and options and checks their
// number. A command runs only after all of this, so wrong usage found here touches no database.
int main(int argc, char** argv) {
  // Started with a path, such as "build/scorekeeper-db", the program repeats that path in the
  // commands it suggests, so they can be pasted back. A bare name was found through the shell's
  // search path, and the default stays.
  if (argc > 0 && argv[0] != nullptr && std::string_view(argv[0]).find('/') != std::string::npos) {
    program = argv[0];
  }
  db_tool::set_program_name(program);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    return usage_error("no command given", usage());
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::cout << usage();
    return 0;
  }
  if (args[0] == "--version") {
    std::cout << version();
    return 0;
  }
  const auto found = std::find_if(std::begin(commands), std::end(commands),
                                  [&](const command& c) { return c.name == args[0]; });
  if (found == std::end(commands)) {
    return usage_error("unknown command " + in_quotes(args[0]), usage());
  }
  const std::string one_usage = "usage: " + usage_line(*found) + "\n";
  // Help first, before anything else is looked at: "demo --help" must not make a database.
  for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << command_help(*found);
      return 0;
    }
  }
  const auto known = options_of(found->shape);
  operands given;
  // For each group, the option that took it first, kept so that the message can name both.
  std::map<int, std::string> group_taken;
  bool only_operands = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    // After "--" every word is an operand, a second "--" included.
    if (only_operands || !looks_like_option(word)) {
      given.values.push_back(word);
      continue;
    }
    // Comes before the lookup, since no shape lists "--" and it would be refused as an unknown
    // option.
    if (word == "--") {
      only_operands = true;
      continue;
    }
    const auto option = known.find(word);
    if (option == known.end()) {
      return usage_error(std::string(found->name) + " has no option " + in_quotes(word) +
                             " (an operand that starts with \"-\" goes after \"--\")",
                         one_usage);
    }
    // Comes before the test of the group: an option repeated would otherwise be told that it
    // excludes itself.
    if (given.has(word)) {
      return usage_error(word + " is given twice", one_usage);
    }
    if (const int group = option->second.group; group != 0) {
      // emplace leaves an existing entry alone and returns it, so `at` then names the earlier
      // option: "--every 2 --on mon" is refused with "--every and --on exclude each other".
      if (auto [at, fresh] = group_taken.emplace(group, word); !fresh) {
        return usage_error(at->second + " and " + word + " exclude each other", one_usage);
      }
    }
    std::string value;
    if (option->second.takes_value) {
      if (i + 1 >= args.size()) {
        return usage_error(word + " needs a value", one_usage);
      }
      // Takes the next word whatever it looks like and moves past it, so "--every -3" hands -3 to
      // the command, and the value is not counted as an operand.
      value = args[++i];
    }
    given.options[word] = value;
  }
  // This is what makes the unchecked indexes in the commands valid: none runs with fewer operands
  // than `required`.
  if (given.size() < found->required || given.size() > found->required + found->optional) {
    const std::size_t most = found->required + found->optional;
    // Reads "2" for a fixed number and "1 or 2" for list-completions, which requires one operand
    // and allows one more; "to" is for a wider range.
    const std::string wanted = found->optional == 0 ? std::to_string(found->required)
                                                    : std::to_string(found->required) +
                                                          (found->optional == 1 ? " or " : " to ") +
                                                          std::to_string(most);
    return usage_error(std::string(found->name) + " takes " + wanted + " " +
                           (most == 1 ? "operand" : "operands") + " (" + std::string(found->shape) +
                           "), not " + std::to_string(given.size()),
                       one_usage);
  }
  return found->run(given);
}
