/*
 * Checks line reading, password prompting and echo control, using real pseudo-terminals where a
 * terminal is needed. The typed text comes from an in-memory stream, while the pseudo-terminal
 * supplies a descriptor whose echo settings can change and be inspected. watched_typing joins the
 * two by looking at the terminal's settings whenever the code under test asks for another byte.
 * Prompts go to a string stream, so their exact text and order can be compared.
 */
#include "db_tool/terminal.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Both ends of a pseudo-terminal, closed when it ends; `terminal` is what the tool would read.
class pseudo_terminal {
 public:
  pseudo_terminal() {
    if (::openpty(&controller_, &terminal_, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
    }
  }
  ~pseudo_terminal() {
    ::close(controller_);
    ::close(terminal_);
  }
  // A copy would close the same two descriptors a second time.
  pseudo_terminal(const pseudo_terminal&) = delete;
  pseudo_terminal& operator=(const pseudo_terminal&) = delete;
  [[nodiscard]] int terminal() const { return terminal_; }

 private:
  int controller_ = -1;
  int terminal_ = -1;
};

// False also when the settings can't be read, so a test that relies on a false result should first
// see true from the same descriptor.
bool echoes(int fd) {
  termios now{};
  return ::tcgetattr(fd, &now) == 0 && (now.c_lflag & ECHO) != 0;
}

// Serves `text` one byte at a time and notes, at every byte, whether the terminal `fd` echoed.
class watched_typing : public std::streambuf {
 public:
  watched_typing(std::string text, int fd) : text_(std::move(text)), fd_(fd) {}
  [[nodiscard]] bool echoed_while_read() const { return echoed_; }

 protected:
  // Runs whenever the one-byte buffer is used up, which is what ties each byte to a fresh look at
  // the terminal.
  int_type underflow() override {
    if (next_ == text_.size()) {
      return traits_type::eof();
    }
    // Once set it stays set, so a single byte read with echo on is enough to fail the test.
    echoed_ = echoed_ || echoes(fd_);
    char* byte = text_.data() + next_++;
    // The readable area is just this byte. Offering the whole text at once would let the reader go
    // through it with a single check of echo.
    setg(byte, byte, byte + 1);
    return traits_type::to_int_type(*byte);
  }

 private:
  std::string text_;
  int fd_;
  std::size_t next_ = 0;
  bool echoed_ = false;
};

TEST(ReadLine, DropsTheLineEnding) {
  struct test_case {
    const char* name;
    std::string input;
    // A closing nullopt checks that the call after the last line reports the end of input, not an
    // empty string.
    std::vector<std::optional<std::string>> want;  // one entry per call
  };
  const test_case cases[] = {
      {"newline", "a b\n", {"a b", std::nullopt}},
      {"carriage return and newline", "a b\r\n", {"a b", std::nullopt}},
      {"last line without an ending", "a\nb", {"a", "b", std::nullopt}},
      {"empty line", "\n", {"", std::nullopt}},
      {"no input", "", {std::nullopt}},
      {"carriage return inside kept", "a\rb\n", {"a\rb"}},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.input);
    for (const auto& want : c.want) {
      EXPECT_EQ(db_tool::read_line(in), want);
    }
  }
}

TEST(ReadNewPassword, TakesOneLineUncheckedWhenNotATerminal) {
  int ends[2];
  // A pipe gives a valid descriptor that is not a terminal, which selects the path without
  // prompts.
  ASSERT_EQ(::pipe(ends), 0);
  // The password is read from this stream, not from the pipe. The second line is there to show
  // that just the first is taken.
  std::istringstream in("short\nsecond line\n");
  std::ostringstream prompts;
  auto got = db_tool::read_new_password("\"carol\"", ends[0], in, prompts);
  ::close(ends[0]);
  ::close(ends[1]);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "short");  // the database layer refuses it, with the file's context
  EXPECT_EQ(prompts.str(), "");
}

TEST(ReadNewPassword, RefusesAnEmptyInputWhenNotATerminal) {
  std::istringstream in("");
  std::ostringstream prompts;
  // isatty is false for -1, so no descriptor has to be opened for this case.
  auto got = db_tool::read_new_password("\"carol\"", -1, in, prompts);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "no password on standard input");
}

TEST(ReadNewPassword, AsksOnATerminalUntilATypedPasswordIsConfirmed) {
  struct test_case {
    const char* name;
    std::string typed;
    std::optional<std::string> want;  // the password, or nothing
    std::string refusal;
    std::string prompts;
  };
  const std::string ask = "Password for \"carol\": ";
  // The 5 is the length of "short", the typed password in the cases that expect this message.
  const std::string short_one =
      "the password is too short (5 characters); it needs at least 8 characters; try again.\n";
  const std::string differ = "The two passwords differ; try again.\n";
  // A password that fails the check uses up one typed line, since no confirmation is asked for;
  // one that passes uses two. The case with three failed attempts therefore types 1 + 2 + 1 = 4
  // lines.
  const test_case cases[] = {
      {"confirmed at once", "long enough\nlong enough\n", "long enough", "", ask + "Again: "},
      {"too short, then confirmed", "short\nlong enough\nlong enough\n", "long enough", "",
       ask + short_one + ask + "Again: "},
      {"confirmation differs, then confirmed", "first one\nfirst onE\nsecond one\nsecond one\n",
       "second one", "", ask + "Again: " + differ + ask + "Again: "},
      {"three failed attempts", "short\nfirst one\nfirst onE\nshort\n", std::nullopt,
       "no password set after 3 attempts",
       ask + short_one + ask + "Again: " + differ + ask + short_one},
      {"input ends before the password", "", std::nullopt, "no password given", ask},
      {"input ends before the confirmation", "long enough\n", std::nullopt, "no password given",
       ask + "Again: "},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new terminal for each case, so echo settings can't carry over from the one before.
    pseudo_terminal pty;
    std::istringstream in(c.typed);
    std::ostringstream prompts;
    auto got = db_tool::read_new_password("\"carol\"", pty.terminal(), in, prompts);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.refusal);
    }
    EXPECT_EQ(prompts.str(), c.prompts);
  }
}

TEST(ReadNewPassword, ReadsWithEchoOffAndPutsEchoBack) {
  pseudo_terminal pty;
  // Echo has to be on at the start, or finding it off during the reads would prove nothing.
  ASSERT_TRUE(echoes(pty.terminal()));
  watched_typing typing("long enough\nlong enough\n", pty.terminal());
  std::istream in(&typing);
  std::ostringstream prompts;
  auto got = db_tool::read_new_password("\"carol\"", pty.terminal(), in, prompts);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_FALSE(typing.echoed_while_read());
  EXPECT_TRUE(echoes(pty.terminal()));
}

TEST(EchoOff, HidesTheTypingButEchoesTheNewlineWhileItLives) {
  pseudo_terminal pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.terminal(), &before), 0);
  // ECHONL has to start clear, so that finding it set below shows echo_off's doing.
  ASSERT_EQ(before.c_lflag & ECHONL, 0u);
  {
    db_tool::echo_off quiet(pty.terminal());
    termios during{};
    ASSERT_EQ(::tcgetattr(pty.terminal(), &during), 0);
    EXPECT_EQ(during.c_lflag & ECHO, 0u);
    EXPECT_NE(during.c_lflag & ECHONL, 0u);
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.terminal(), &after), 0);
  // Compares the whole set of local flags, so a change to any other flag that was left behind
  // would fail too.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

}  // namespace
