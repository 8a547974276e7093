#pragma once

#include <optional>
#include <string_view>

namespace server::layers {

// What the operator sees depends on the run mode; "test" behaves as "release" everywhere.
enum class run_mode { debug, release, test };

// Parses the value of SCOREKEEPER_MODE: empty means debug; an unknown value gives nothing.
[[nodiscard]] std::optional<run_mode> parse_run_mode(std::string_view value);

// The mode of this process. Set once at start, before any thread but the main one exists,
// and only read afterwards.
void set_mode(run_mode mode);
[[nodiscard]] run_mode mode();
[[nodiscard]] inline bool debug_mode() { return mode() == run_mode::debug; }

// In debug mode, writes "[debug] " and the message to standard output with one write,
// adding a newline when the message has none. Prints nothing in release and test mode.
void debug_print(std::string_view message);

}  // namespace server::layers
