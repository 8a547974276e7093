#pragma once

// The built database tool run as a user runs it, for the integration tests: in a workdir's root,
// its standard input a file (never a terminal), what it prints caught in files of that root.

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/workdir.h"

namespace test_support {

// $SCOREKEEPER_DB_BINARY if set, else scorekeeper-db beside the built service.
[[nodiscard]] std::filesystem::path tool_binary();

struct tool_run {
  int status = -1;  // the exit status; -1 when the tool died by a signal
  std::string out;
  std::string err;
};

// Who runs the tool: this process's user, or one that owns none of the test's files (for root,
// whom permission bits do not stop, the user nobody).
enum class tool_user { self, other };

// Runs the tool with `args` and `input` as its standard input, and waits for it to end. The files
// tool-stdin, tool-stdout and tool-stderr of the root are overwritten.
[[nodiscard]] tool_run run_tool(const workdir& dir, const std::vector<std::string>& args,
                                const std::string& input = "", tool_user who = tool_user::self);

}  // namespace test_support
