#pragma once

// The request log as a test reads it from the service's standard output: one entry a line, each
// starting "[access] ". Lines that stand between entries (a recovered failure's report) are not
// part of any.

#include <cstddef>
#include <string>
#include <vector>

#include "test_support/service.h"

namespace test_support {

// The entries written so far, in order, each without its line feed.
[[nodiscard]] std::vector<std::string> log_entries(const service& s);

// Waits (bounded, five seconds) until `count` entries have been written; gives those there are.
[[nodiscard]] std::vector<std::string> wait_for_entries(const service& s, std::size_t count);

}  // namespace test_support
