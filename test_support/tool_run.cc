/*
 * Runs the database tool as a child process and gathers its result. The input goes to a file
 * first, the child gets three files as its standard streams, and the parent reads two of them back
 * once the child has ended. Since these are files and not pipes, a tool that prints a lot cannot
 * block on a reader that is still waiting for it.
 */
#include "test_support/tool_run.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace test_support {

std::filesystem::path tool_binary() {
  if (const char* env = std::getenv("SCOREKEEPER_DB_BINARY"); env != nullptr && *env != '\0') {
    return env;
  }
  return std::filesystem::path(SCOREKEEPER_BINARY).parent_path() / "scorekeeper-db";
}

tool_run run_tool(const workdir& dir, const std::vector<std::string>& args,
                  const std::string& input, tool_user who) {
  dir.write("tool-stdin", input);
  const std::filesystem::path in = dir.root() / "tool-stdin";
  const std::filesystem::path out = dir.root() / "tool-stdout";
  const std::filesystem::path err = dir.root() / "tool-stderr";
  const std::string binary = tool_binary().string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::open(in.c_str(), O_RDONLY), STDIN_FILENO);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    // Groups and group id must change before the user id: after setuid the process has lost the
    // right to change them.
    if (who == tool_user::other && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(126);
    }
    if (::chdir(dir.root().c_str()) != 0) {
      ::_exit(127);
    }
    // execv takes an array of mutable pointers closed by a null one. The strings belong to
    // `binary` and `args`, which outlive the call.
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Read after waitpid, so both files hold the complete output.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

}  // namespace test_support
