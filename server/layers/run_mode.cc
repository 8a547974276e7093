/*
 * Holds the process-wide run mode in one atomic and lets debug output through only while that mode
 * is debug.
 */
#include "server/layers/run_mode.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "base/fd_io.h"

namespace server::layers {
namespace {

// Starts as debug, so messages printed before set_mode runs do appear. Relaxed order is enough, as
// no other data is published through this value.
std::atomic<run_mode> current_mode{run_mode::debug};

}  // namespace

std::optional<run_mode> parse_run_mode(std::string_view value) {
  if (value.empty() || value == "debug") {
    return run_mode::debug;
  }
  if (value == "release") {
    return run_mode::release;
  }
  if (value == "test") {
    return run_mode::test;
  }
  return std::nullopt;
}

void set_mode(run_mode mode) { current_mode.store(mode, std::memory_order_relaxed); }

run_mode mode() { return current_mode.load(std::memory_order_relaxed); }

void debug_print(std::string_view message) {
  if (!debug_mode()) {
    return;
  }
  std::string line = "[debug] ";
  line.append(message);
  // The prefix keeps the line from being empty, so back() is valid even for an empty message.
  if (line.back() != '\n') {
    line.push_back('\n');
  }
  // One write per line, so lines of concurrent requests never interleave.
  (void)base::write_all(STDOUT_FILENO, line);
}

}  // namespace server::layers
