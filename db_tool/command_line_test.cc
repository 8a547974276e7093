/*
 * Checks how a command line is parsed and answered, by running it against a small table of
 * commands that record what they were given instead of doing work. run_line builds a new table,
 * new output streams and a new result on each call, so no state passes from one case to the next.
 * Accepted lines must reach their command and write nothing; refused lines must run nothing and
 * explain themselves on `err`; help and version requests must run nothing and answer on `out`.
 * Most expected texts are spelled out here, while the field rules and the schema version come from
 * the tool's own constants and follow them.
 */
#include "db_tool/command_line.h"

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db_tool/db_access.h"
#include "db_tool/field_rules.h"

namespace {

using db_tool::command;
using db_tool::operands;

// What a run of the command line did: its status, what it wrote, and what the command it ran (if
// any) was given.
struct line_run {
  // The start value differs from the three shared exit statuses and from ran_status, so a status
  // that was never set cannot pass for a real one.
  int status = -1;
  std::string out;
  std::string err;
  // Empty means that no command ran, which is how the tests prove that help and usage errors stop
  // before `run`; `given` is filled only together with it.
  std::optional<std::string> ran;  // the name of the command run
  operands given;
};

// The run of every command returns this, so a test can tell its status is passed through.
constexpr int ran_status = 7;

// Commands of the shapes the tool has, each recording what it was given.
line_run run_line(const std::vector<std::string>& args) {
  // The recorders in the table write into this object through a reference, so it is declared
  // before them and outlives them.
  line_run r;
  // Makes the `run` function of one table row: the outer call fixes the name, the inner lambda
  // stores that name and a copy of the operands. The name is kept as a view, which is sound
  // because each row passes a string literal.
  auto record = [&r](std::string_view name) {
    return [&r, name](const operands& a) {
      r.ran = std::string(name);
      r.given = a;
      return ran_status;
    };
  };
  // The two numbers of a row must agree with its shape: "PATH [A] [B]" has one required and two
  // optional operands, so 1 and 2. The order of the rows matters too, since the usage tests expect
  // the commands listed in it.
  const command table[] = {
      {"init", "PATH", 1, 0, "an empty database", record("init")},
      {"add-activity", "PATH NAME POINTS", 3, 0, "POINTS is a whole number",
       record("add-activity")},
      {"set-chore",
       "PATH TID [--every N | --on WEEKDAYS | --no-repeat] [--anyone | --member NAME | --turns "
       "NAMES]",
       2, 0, "how activity TID repeats", record("set-chore")},
      {"list-completions", "PATH [NAME]", 1, 1, "newest first", record("list-completions")},
      {"some", "PATH [A] [B]", 1, 2, "one to three operands", record("some")},
      {"backup", "PATH DEST [--keep N] [--quiet]", 2, 0, "a consistent copy", record("backup")},
      {"upgrade", "PATH [--hash-passwords]", 1, 0, "adds what the tool needs", record("upgrade")},
  };
  // Two separate streams let a test see that text went to the right one and that the other stayed
  // empty.
  std::ostringstream out;
  std::ostringstream err;
  r.status = db_tool::run_command_line(table, args, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Covers lines that fit: words are sorted into operands and options wherever they stand, and both
// must arrive complete and unchanged.
TEST(CommandLine, GivesTheCommandItsOperandsAndOptions) {
  struct test_case {
    const char* name;
    std::vector<std::string> args;
    const char* ran;
    std::vector<std::string> values;
    std::map<std::string, std::string, std::less<>> options;
  };
  // In "set-chore db --on mon,fri 1 --turns a,b" each option takes the word after it, which leaves
  // "db" and "1" as operands. The word after --member is its value even when it reads "--anyone",
  // so the two do not count as excluding each other. "-5" passes as a number without "--", but
  // "-x" needs it.
  const test_case cases[] = {
      {"operands only",
       {"add-activity", "db", "Dishes", "3"},
       "add-activity",
       {"db", "Dishes", "3"},
       {}},
      {"negative number is an operand",
       {"add-activity", "db", "Fine", "-5"},
       "add-activity",
       {"db", "Fine", "-5"},
       {}},
      {"lone dash is an operand", {"init", "-"}, "init", {"-"}, {}},
      {"option with a value",
       {"set-chore", "db", "1", "--every", "3"},
       "set-chore",
       {"db", "1"},
       {{"--every", "3"}}},
      {"value that looks like an option",
       {"set-chore", "db", "1", "--member", "--anyone"},
       "set-chore",
       {"db", "1"},
       {{"--member", "--anyone"}}},
      {"option without a value",
       {"set-chore", "db", "1", "--no-repeat"},
       "set-chore",
       {"db", "1"},
       {{"--no-repeat", ""}}},
      {"one of each group",
       {"set-chore", "db", "--on", "mon,fri", "1", "--turns", "a,b"},
       "set-chore",
       {"db", "1"},
       {{"--on", "mon,fri"}, {"--turns", "a,b"}}},
      {"options before operands",
       {"backup", "--quiet", "--keep", "4", "db", "dir"},
       "backup",
       {"db", "dir"},
       {{"--keep", "4"}, {"--quiet", ""}}},
      {"-- ends the options",
       {"add-activity", "db", "--", "-x", "--quiet"},
       "add-activity",
       {"db", "-x", "--quiet"},
       {}},
      {"--help after -- is an operand",
       {"list-completions", "db", "--", "--help"},
       "list-completions",
       {"db", "--help"},
       {}},
      {"optional operand left out", {"list-completions", "db"}, "list-completions", {"db"}, {}},
      {"optional operand given",
       {"list-completions", "db", "alice"},
       "list-completions",
       {"db", "alice"},
       {}},
      {"option of its own group",
       {"upgrade", "db", "--hash-passwords"},
       "upgrade",
       {"db"},
       {{"--hash-passwords", ""}}},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const line_run r = run_line(c.args);
    // On failure the text from `err` is printed as well, so a line refused by mistake shows its
    // reason.
    EXPECT_EQ(r.status, ran_status) << r.err;
    // An empty optional compares unequal to a string, so this fails cleanly when nothing ran.
    EXPECT_EQ(r.ran, c.ran);
    EXPECT_EQ(r.given.values, c.values);
    EXPECT_EQ(r.given.options, c.options);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// Each refusal must name the exact problem and then show the usage of the one command concerned,
// not the whole list.
TEST(CommandLine, RefusesWhatDoesNotFitTheShapeWithStatusTwo) {
  struct test_case {
    std::vector<std::string> args;
    const char* message;  // after "scorekeeper-db: ", up to the newline
    const char* usage;    // the usage line that follows it
  };
  // The operand count is worded by its range: "1 operand", "1 or 2", "1 to 3". In "backup --
  // --quiet" the last word is an operand, so the count is 1, not 0. "init -x" also lacks its PATH,
  // yet the unknown option is what gets reported. A repeated option is refused even with a new
  // value, as with --keep 2 and --keep 3, and excluding options are named in the order given, not
  // in the shape's order.
  const test_case cases[] = {
      {{"init"}, "init takes 1 operand (PATH), not 0", "usage: scorekeeper-db init PATH\n"},
      {{"init", "a", "b"},
       "init takes 1 operand (PATH), not 2",
       "usage: scorekeeper-db init PATH\n"},
      {{"add-activity", "db", "Dishes"},
       "add-activity takes 3 operands (PATH NAME POINTS), not 2",
       "usage: scorekeeper-db add-activity PATH NAME POINTS\n"},
      {{"list-completions", "db", "alice", "bob"},
       "list-completions takes 1 or 2 operands (PATH [NAME]), not 3",
       "usage: scorekeeper-db list-completions PATH [NAME]\n"},
      {{"some"},
       "some takes 1 to 3 operands (PATH [A] [B]), not 0",
       "usage: scorekeeper-db some PATH [A] [B]\n"},
      {{"backup", "db"},
       "backup takes 2 operands (PATH DEST [--keep N] [--quiet]), not 1",
       "usage: scorekeeper-db backup PATH DEST [--keep N] [--quiet]\n"},
      {{"backup", "--", "--quiet"},
       "backup takes 2 operands (PATH DEST [--keep N] [--quiet]), not 1",
       "usage: scorekeeper-db backup PATH DEST [--keep N] [--quiet]\n"},
      {{"init", "-x"},
       "init has no option \"-x\" (an operand that starts with \"-\" goes after \"--\")",
       "usage: scorekeeper-db init PATH\n"},
      {{"init", "--all", "db"},
       "init has no option \"--all\" (an operand that starts with \"-\" goes after \"--\")",
       "usage: scorekeeper-db init PATH\n"},
      {{"backup", "db", "dir", "--keep"},
       "--keep needs a value",
       "usage: scorekeeper-db backup PATH DEST [--keep N] [--quiet]\n"},
      {{"upgrade", "db", "--hash-passwords", "--hash-passwords"},
       "--hash-passwords is given twice",
       "usage: scorekeeper-db upgrade PATH [--hash-passwords]\n"},
      {{"backup", "db", "dir", "--keep", "2", "--keep", "3"},
       "--keep is given twice",
       "usage: scorekeeper-db backup PATH DEST [--keep N] [--quiet]\n"},
      {{"set-chore", "db", "1", "--every", "3", "--on", "mon"},
       "--every and --on exclude each other",
       "usage: scorekeeper-db set-chore PATH TID [--every N | --on WEEKDAYS | --no-repeat] "
       "[--anyone | --member NAME | --turns NAMES]\n"},
      {{"set-chore", "db", "1", "--turns", "a,b", "--anyone"},
       "--turns and --anyone exclude each other",
       "usage: scorekeeper-db set-chore PATH TID [--every N | --on WEEKDAYS | --no-repeat] "
       "[--anyone | --member NAME | --turns NAMES]\n"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.message);
    const line_run r = run_line(c.args);
    EXPECT_EQ(r.status, db_tool::exit_usage);
    EXPECT_EQ(r.ran, std::nullopt);
    // The whole of `err` is compared, so any extra line fails the case.
    EXPECT_EQ(r.err, std::string("scorekeeper-db: ") + c.message + "\n" + c.usage);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandLine, NoOrUnknownCommandShowsTheWholeUsage) {
  struct test_case {
    std::vector<std::string> args;
    const char* message;
  };
  // The first word is taken as the command's name even when it looks like an option: "--quiet"
  // belongs to backup, but in first place it is an unknown command.
  const test_case cases[] = {
      {{}, "no command given"},
      {{"frobnicate", "db"}, "unknown command \"frobnicate\""},
      {{"--quiet"}, "unknown command \"--quiet\""},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.message);
    const line_run r = run_line(c.args);
    EXPECT_EQ(r.status, db_tool::exit_usage);
    EXPECT_EQ(r.ran, std::nullopt);
    // Only the start is compared: the message, the heading and the first row of the table.
    const std::string start = std::string("scorekeeper-db: ") + c.message +
                              "\nusage:\n  scorekeeper-db init PATH\n      an empty database\n";
    EXPECT_EQ(r.err.substr(0, start.size()), start);
    // This line comes after the list of commands, so finding it shows that the usage did not stop
    // at the first one.
    EXPECT_NE(r.err.find("\n  scorekeeper-db COMMAND --help   what one command does\n"),
              std::string::npos);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandLine, UsageListsEveryCommandAndTheStoredValuesRules) {
  for (const char* ask : {"--help", "-h", "help"}) {
    SCOPED_TRACE(ask);
    // The extra word "init" must not narrow the answer: when help comes first, every command is
    // listed.
    const line_run r = run_line({ask, "init"});
    EXPECT_EQ(r.status, db_tool::exit_done);
    EXPECT_EQ(r.ran, std::nullopt);
    EXPECT_EQ(r.err, "");
    const std::string commands =
        "usage:\n"
        "  scorekeeper-db init PATH\n      an empty database\n"
        "  scorekeeper-db add-activity PATH NAME POINTS\n      POINTS is a whole number\n"
        "  scorekeeper-db set-chore PATH TID [--every N | --on WEEKDAYS | --no-repeat] [--anyone "
        "| --member NAME | --turns NAMES]\n      how activity TID repeats\n"
        "  scorekeeper-db list-completions PATH [NAME]\n      newest first\n"
        "  scorekeeper-db some PATH [A] [B]\n      one to three operands\n"
        "  scorekeeper-db backup PATH DEST [--keep N] [--quiet]\n      a consistent copy\n"
        "  scorekeeper-db upgrade PATH [--hash-passwords]\n      adds what the tool needs\n"
        "  scorekeeper-db COMMAND --help   what one command does\n"
        "  scorekeeper-db --version\n"
        "The values a command stores:\n";
    // This has to be an ASSERT, because the substr calls below start at commands.size() and would
    // throw if the output were shorter than that.
    ASSERT_EQ(r.out.substr(0, commands.size()), commands);
    // The expected rules are built from the same table the tool has, so a new or reworded rule
    // needs no change here.
    std::string rules;
    for (const db_tool::field_rule& rule : db_tool::field_rule_table) {
      rules += "  " + std::string(rule.field) + ": " + std::string(rule.rule) + "\n";
    }
    EXPECT_EQ(r.out.substr(commands.size(), rules.size()), rules);
    // The rest is compared to its very end, so nothing may follow the exit statuses.
    EXPECT_EQ(r.out.substr(commands.size() + rules.size()),
              "Passwords are read from the terminal, or from standard input when it is not one. "
              "Exit status: 0 done, 1 refused or failed (the file as it was), 2 wrong usage, 3 "
              "(check) upgrade advised.\n");
  }
}

TEST(CommandLine, CommandHelpComesBeforeAnyCheckAndRunsNothing) {
  const std::string init_help =
      "usage: scorekeeper-db init PATH\n  an empty database\n"
      "PATH is the database file, normally database/data.db. An operand that starts with \"-\" "
      "(other than a negative number) goes after \"--\".\n";
  // Without the help option several of these would be refused: "init" alone lacks its PATH, "db
  // extra" is one operand too many, and "--unknown" and "-x" are no options of init. Help must win
  // whether it stands before or after the faulty word.
  const std::vector<std::string> cases[] = {
      {"init", "--help"},       {"init", "-h"},
      {"init", "db", "--help"}, {"init", "--help", "db", "extra", "--unknown"},
      {"init", "-x", "-h"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.back());
    const line_run r = run_line(args);
    EXPECT_EQ(r.status, db_tool::exit_done);
    EXPECT_EQ(r.ran, std::nullopt);
    EXPECT_EQ(r.out, init_help);
    EXPECT_EQ(r.err, "");
  }
}

TEST(CommandLine, VersionNamesTheSchemaVersionAndLibraries) {
  const line_run r = run_line({"--version"});
  EXPECT_EQ(r.status, db_tool::exit_done);
  EXPECT_EQ(r.ran, std::nullopt);
  // The schema version is taken from current_version, so raising it does not break this test. The
  // library versions depend on what is linked, so only their labels are checked.
  const std::string start = "scorekeeper-db: makes and upgrades databases of schema version " +
                            std::to_string(db_tool::current_version) + "; SQLite ";
  EXPECT_EQ(r.out.substr(0, start.size()), start);
  EXPECT_NE(r.out.find(", libsodium "), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("\n"));
  EXPECT_EQ(r.err, "");
}

// Calls usage_error directly: it adds the program's prefix and a newline to the message but writes
// the help as it is, so the caller's help text must bring its own final newline.
TEST(CommandLine, UsageErrorWritesTheMessageThenTheHelp) {
  std::ostringstream err;
  EXPECT_EQ(db_tool::usage_error(err, "what is wrong", "see: the help\n"), db_tool::exit_usage);
  EXPECT_EQ(err.str(), "scorekeeper-db: what is wrong\nsee: the help\n");
}

}  // namespace
