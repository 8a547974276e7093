#pragma once

// The built service as a child process of one test: started in a workdir's root with the mode
// variable set, standard output and error going to the workdir's files. The destructor kills and
// reaps the child, so no test leaves a service behind.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support/workdir.h"

namespace test_support {

struct service_options {
  std::string mode = "release";  // value of SCOREKEEPER_MODE; "<unset>" leaves it unset
  std::vector<std::pair<std::string, std::string>> env;  // further variables
  bool wait_for_port = true;  // wait (bounded) until 127.0.0.1:8080 accepts
};

class service {
 public:
  explicit service(const workdir& dir, service_options options = {});
  ~service();
  service(const service&) = delete;
  service& operator=(const service&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::string out() const;  // standard output so far
  [[nodiscard]] std::string err() const;  // standard error so far

  // Waits until standard output (or error) holds `text`; gives whether it did in time.
  [[nodiscard]] bool wait_for_out(std::string_view text,
                                  std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  [[nodiscard]] bool wait_for_err(std::string_view text,
                                  std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  // Waits for the child to end; gives its exit status, or nothing if it still runs (or died by a
  // signal) when the time is up.
  [[nodiscard]] std::optional<int> wait_exit(
      std::chrono::milliseconds limit = std::chrono::seconds(10));

  void kill_now();  // SIGKILL and reap

 private:
  const workdir& dir_;
  int port_lock_ = -1;  // flock on a file in /tmp: one service on port 8080 at a time, machine-wide
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_status_ = -1;
};

// Every service of every test process on this machine takes the same lock while it lives, so
// test programs run in parallel never meet another's service on the fixed port.
//
// Whether 127.0.0.1:8080 accepts a connection now.
[[nodiscard]] bool port_open();

}  // namespace test_support
