/*
 * Checks the request log's text byte for byte, and the decision to colour it. The layout tests
 * build `log_entry` values by hand and compare the whole formatted result, so a change in padding,
 * escapes or separators shows up as a mismatch. The timestamp test fixes the time zone, and the
 * colour decision is tested by changing the process's own TERM and standard output, which are put
 * back afterwards.
 */
#include "server/layers/request_log.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A coloured entry as a terminal receives it, around the status and method columns given.
std::string coloured_entry(int status, std::string_view method) {
  // The entry is filled by position, so the order of the fields in `log_entry` matters here. The
  // empty string is the query and the null pointer means no errors.
  return server::layers::format_log_entry(
      {"2026/12/21 - 08:46:58", status, 12ms, "10.0.0.1", method, "/x", "", nullptr}, true);
}

// 299 checks the upper edge of its class, and 101 checks that a status below 200 falls through to
// the colour of server errors.
TEST(StatusColour, FollowsTheStatusClass) {
  struct test_case {
    int status;
    std::string_view column;  // between the bars, escapes included
  };
  const test_case cases[] = {
      {200, "\033[97;42m 200 \033[0m"}, {299, "\033[97;42m 299 \033[0m"},
      {307, "\033[90;47m 307 \033[0m"}, {404, "\033[90;43m 404 \033[0m"},
      {500, "\033[97;41m 500 \033[0m"}, {101, "\033[97;41m 101 \033[0m"},
  };
  // "12ms" takes 4 of 13 columns, so 9 spaces of padding follow the separator's own space. The
  // client takes 8 of 15, which gives 7 and the separator's one.
  const std::string after =
      "|          12ms |        10.0.0.1 |\033[97;44m GET     \033[0m \"/x\"\n";
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(coloured_entry(c.status, "GET"),
              "[access] 2026/12/21 - 08:46:58 |" + std::string(c.column) + after);
  }
}

// "get" and "BREW" cover the fallback: the column begins with a reset instead of a colour but
// keeps its width, so the path stays aligned.
TEST(MethodColour, HasOneColourPerKnownMethod) {
  struct test_case {
    std::string_view method;
    std::string_view column;  // after the bar, escapes included
  };
  const test_case cases[] = {
      {"GET", "\033[97;44m GET     \033[0m"},     {"POST", "\033[97;46m POST    \033[0m"},
      {"PUT", "\033[90;43m PUT     \033[0m"},     {"DELETE", "\033[97;41m DELETE  \033[0m"},
      {"PATCH", "\033[97;42m PATCH   \033[0m"},   {"HEAD", "\033[97;45m HEAD    \033[0m"},
      {"OPTIONS", "\033[90;47m OPTIONS \033[0m"}, {"get", "\033[0m get     \033[0m"},
      {"BREW", "\033[0m BREW    \033[0m"},
  };
  // The status stays at 200, so the cases differ in the method column alone.
  const std::string before =
      "[access] 2026/12/21 - 08:46:58 |\033[97;42m 200 \033[0m|          12ms |        10.0.0.1 |";
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(coloured_entry(200, c.method), before + std::string(c.column) + " \"/x\"\n");
  }
}

// The error of kind `decode` sits between two reported ones, so the expected #01 and #02 show both
// that it is skipped and that it uses up no number.
TEST(FormatLogEntry, LaysOutEveryField) {
  const std::vector<server::attached_error> errors = {
      {"first failure", server::error_kind::reported},
      {"not printed", server::error_kind::decode},
      {"second failure", server::error_kind::reported},
  };
  struct test_case {
    const char* name;
    server::layers::log_entry entry;
    bool colour;
    std::string_view want;
  };
  // The long IPv6 address has 20 characters against a column of 15 and must appear uncut. 75'500ms
  // is expected as "1m15s", without the half second. An empty client still fills its column with
  // 15 spaces.
  const test_case cases[] = {
      {"plain",
       {"2026/12/21 - 08:46:58", 404, 1500ns, "127.0.0.1", "GET", "/x", "", nullptr},
       false,
       "[access] 2026/12/21 - 08:46:58 | 404 |         1.5µs |       127.0.0.1 | GET      "
       "\"/x\"\n"},
      {"query and long fields",
       {"2026/12/21 - 08:46:58", 200, 75'500ms, "2001:db8:1:2:3:4:5:6", "OPTIONS", "/a", "b=1",
        nullptr},
       false,
       "[access] 2026/12/21 - 08:46:58 | 200 |         1m15s | 2001:db8:1:2:3:4:5:6 | OPTIONS "
       " \"/a?b=1\"\n"},
      {"coloured",
       {"2026/12/21 - 08:46:58", 500, 12ms, "10.0.0.1", "POST", "/login", "", nullptr},
       true,
       "[access] 2026/12/21 - 08:46:58 |\033[97;41m 500 \033[0m|          12ms |        10.0.0.1 "
       "|\033[97;46m POST    \033[0m \"/login\"\n"},
      {"empty client and errors",
       {"2026/12/21 - 08:46:58", 200, 0ns, "", "GET", "/", "", &errors},
       false,
       "[access] 2026/12/21 - 08:46:58 | 200 |            0s |                 | GET      \"/\"\n"
       "Error #01: first failure\nError #02: second failure\n"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(server::layers::format_log_entry(c.entry, c.colour), c.want);
  }
}

// Two digits are a minimum, not a limit: the hundred errors cross from #09 to #10 and end at #100,
// which must not be cut.
TEST(FormatLogEntry, NumbersErrorsWithAtLeastTwoDigits) {
  std::vector<server::attached_error> errors(100, {"e", server::error_kind::reported});
  server::layers::log_entry e{"t", 200, 0ns, "", "GET", "/", "", &errors};
  const std::string out = server::layers::format_log_entry(e, false);
  EXPECT_NE(out.find("\nError #09: e\nError #10: e\n"), std::string::npos);
  EXPECT_NE(out.find("\nError #100: e\n"), std::string::npos);
}

TEST(LogTimestamp, WritesLocalDateAndTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Neighbouring seconds show that the cached text is replaced when the second changes; going back
  // to 0 shows that an earlier time replaces it as well.
  EXPECT_EQ(server::layers::log_timestamp(1234567890), "2009/02/13 - 23:31:30");
  EXPECT_EQ(server::layers::log_timestamp(1234567891), "2009/02/13 - 23:31:31");
  EXPECT_EQ(server::layers::log_timestamp(0), "1970/01/01 - 00:00:00");
}

// Standard output pointed at a pseudo-terminal (or at a plain file) while the object lives.
class stdout_redirect {
 public:
  // Text still buffered is flushed first, or it would come out at the new target. The duplicate
  // keeps the original output open for the destructor.
  explicit stdout_redirect(bool terminal) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    if (terminal) {
      // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. The
      // other end can be opened only after `grantpt` and `unlockpt`.
      master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
      EXPECT_GE(master_, 0);
      EXPECT_EQ(::grantpt(master_), 0);
      EXPECT_EQ(::unlockpt(master_), 0);
      target_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    } else {
      target_ = ::open("/dev/null", O_WRONLY);
    }
    EXPECT_GE(target_, 0);
    ::dup2(target_, STDOUT_FILENO);
  }
  // The original output is put back before its duplicate is closed.
  ~stdout_redirect() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    ::close(target_);
    // Still -1 when the target was a plain file.
    if (master_ >= 0) {
      ::close(master_);
    }
  }
  // A copy would restore and close the same descriptors a second time.
  stdout_redirect(const stdout_redirect&) = delete;
  stdout_redirect& operator=(const stdout_redirect&) = delete;

 private:
  int saved_ = -1;
  int master_ = -1;
  int target_ = -1;
};

TEST(LogColoursWanted, OnlyOnATerminalWhoseTermIsNotDumb) {
  struct test_case {
    bool terminal;
    // Unset and empty are different cases, and both are expected to allow colour on a terminal.
    std::optional<const char*> term;  // nothing: TERM unset
    bool want;
  };
  const test_case cases[] = {
      {true, "xterm-256color", true}, {true, std::nullopt, true},
      {true, "dumb", false},          {true, "", true},
      {false, "xterm", false},        {false, std::nullopt, false},
  };
  const char* saved_term = std::getenv("TERM");
  // Copied into a string because `setenv` and `unsetenv` in the loop may invalidate the pointer
  // from `getenv`.
  const std::optional<std::string> restore =
      saved_term ? std::optional<std::string>(saved_term) : std::nullopt;
  for (const test_case& c : cases) {
    SCOPED_TRACE(std::string(c.terminal ? "terminal, TERM=" : "file, TERM=") +
                 (c.term ? *c.term : "<unset>"));
    if (c.term) {
      ::setenv("TERM", *c.term, 1);
    } else {
      ::unsetenv("TERM");
    }
    // Lives to the end of the iteration, so each case starts from the original standard output.
    const stdout_redirect redirect(c.terminal);
    EXPECT_EQ(server::layers::log_colours_wanted(), c.want);
  }
  if (restore) {
    ::setenv("TERM", restore->c_str(), 1);
  } else {
    ::unsetenv("TERM");
  }
}

}  // namespace
