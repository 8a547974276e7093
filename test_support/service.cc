/*
 * Runs the service binary as a child process and follows it by polling. The constructor takes the
 * port lock, forks, redirects the child's streams into the workdir's files and, if asked, waits
 * until the port accepts. The wait functions re-read those files or call waitpid() every 5 ms
 * until a deadline. reaped_ and exit_status_ record that the child was collected, so that its pid
 * is neither signalled nor waited for again. The workdir is held by reference and must outlive the
 * service.
 */
#include "test_support/service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace test_support {

bool port_open() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8080);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

namespace {

// The lock that every user of the port holds (tools/port_lock_path.sh gives the same path to the
// scripts): one per network namespace, since each namespace has a port 8080 of its own.
std::string port_lock_path() {
  // The inode number of the network namespace tells namespaces apart; the name falls back to
  // "host" when it cannot be read.
  struct stat st {};
  const std::string space =
      ::stat("/proc/self/ns/net", &st) == 0 ? std::to_string(st.st_ino) : std::string("host");
  return "/tmp/scorekeeper-port-8080-" + space + ".lock";
}

}  // namespace

service::service(const workdir& dir, service_options options) : dir_(dir) {
  // O_CLOEXEC matters here: the forked child shares the lock, and a descriptor left open across
  // exec would keep it held for as long as the child lived. The flock() below blocks until another
  // holder lets go.
  port_lock_ = ::open(port_lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (port_lock_ >= 0) {
    ::flock(port_lock_, LOCK_EX);
  }
  const std::string out_path = dir.stdout_path().string();
  const std::string err_path = dir.stderr_path().string();
  const std::string root = dir.root().string();
  pid_ = ::fork();
  if (pid_ == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::dup2(in, STDIN_FILENO);
    // Exit code 127 marks a child that could not enter its folder or start the binary; a parent
    // that waits for the port reports it as an exit before listening.
    if (::chdir(root.c_str()) != 0) {
      ::_exit(127);
    }
    if (options.mode == "<unset>") {
      ::unsetenv("SCOREKEEPER_MODE");
    } else {
      ::setenv("SCOREKEEPER_MODE", options.mode.c_str(), 1);
    }
    // Set after the mode, so an entry for SCOREKEEPER_MODE in env replaces it.
    for (const auto& [name, value] : options.env) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Sanitizer builds: a leak report at SIGKILL is impossible, and the exit code of a report
    // must not be confused with the service's own.
    ::execl(SCOREKEEPER_BINARY, SCOREKEEPER_BINARY, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (!options.wait_for_port) {
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (port_open()) {
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      ADD_FAILURE() << "service exited before listening, status " << exit_status_ << "\nstderr:\n"
                    << err();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "service did not listen on 127.0.0.1:8080 in time";
}

service::~service() {
  // The child must be gone before the lock is released, or the next holder could find the port
  // still taken.
  kill_now();
  if (port_lock_ >= 0) {
    ::close(port_lock_);  // releases the flock
  }
}

void service::kill_now() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
  }
}

std::string service::out() const { return read_file(dir_.stdout_path()); }
std::string service::err() const { return read_file(dir_.stderr_path()); }

namespace {

bool wait_for(const std::filesystem::path& path, std::string_view text,
              std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The file is looked at once even with a limit of zero.
  do {
    if (read_file(path).find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace

bool service::wait_for_out(std::string_view text, std::chrono::milliseconds limit) const {
  return wait_for(dir_.stdout_path(), text, limit);
}

bool service::wait_for_err(std::string_view text, std::chrono::milliseconds limit) const {
  return wait_for(dir_.stderr_path(), text, limit);
}

std::optional<int> service::wait_exit(std::chrono::milliseconds limit) {
  if (reaped_) {
    return exit_status_ >= 0 ? std::optional<int>(exit_status_) : std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    // The child is polled before the deadline is tested, so one that has already ended is found
    // even with a limit of zero. A death by signal is stored as -1 and comes back as nothing.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return exit_status_ >= 0 ? std::optional<int>(exit_status_) : std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace test_support
