#pragma once

// The request log: the first layer of every chain. It notes the path and the clock on entry and,
// when the rest of the chain has run, writes one entry to standard output with a single write(2),
// so entries of concurrent requests never mix:
//
//   [access] 2026/12/21 - 08:46:58 | 404 |      1.52µs |       127.0.0.1 | GET      "/x?a=1"
//   Error #01: text of the first reported error
//
// The status and method columns are coloured only when the log decided so when it was made. The
// latency and the path are written as log_format.h writes them.

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "server/layers/log_format.h"  // the fields' formats, which callers of the log use too
#include "server/request_state.h"

namespace server::layers {

// Whether entries are coloured: standard output is a terminal and TERM is not "dumb".
[[nodiscard]] bool log_colours_wanted();

// "2026/12/21 - 08:46:58" for `t` in local time, formatted once per second per thread so that
// glibc's time-zone lock is taken at most once a second.
[[nodiscard]] std::string_view log_timestamp(std::time_t t);

[[nodiscard]] std::string_view status_colour(int status);
[[nodiscard]] std::string_view method_colour(std::string_view method);
inline constexpr std::string_view reset_colour = "\033[0m";

struct log_entry {
  std::string_view timestamp;  // as log_timestamp gives it
  int status = 0;
  std::chrono::nanoseconds latency{};
  std::string_view client;  // as client_address gives it
  std::string_view method;
  std::string_view path;   // decoded path
  std::string_view query;  // raw query; "?" and the query follow the path when not empty
  const std::vector<attached_error>* errors = nullptr;  // only reported errors are printed
};

// The whole entry, newline and error lines included; the second form appends it to `out`.
[[nodiscard]] std::string format_log_entry(const log_entry& e, bool colour);
void append_log_entry(std::string& out, const log_entry& e, bool colour);

class request_log {
 public:
  explicit request_log(bool colour) : colour_(colour) {}

  // What the layer notes on entry.
  struct start {
    std::chrono::steady_clock::time_point clock;
  };
  [[nodiscard]] static start enter() { return {std::chrono::steady_clock::now()}; }

  // Formats and writes the entry of `ctx`, whose chain has run since `s`. Never throws; an entry
  // that cannot be written is dropped.
  void leave(const request_state& ctx, const start& s) const noexcept;

 private:
  bool colour_;
};

}  // namespace server::layers
