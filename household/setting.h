#pragma once

// SCOREKEEPER_HOUSEHOLD: whether the household layer's routes are registered. Off unless the
// variable says "on", so that the binary alone is the service its API describes, down to the
// route listing; the run script and the service unit turn it on.

#include <optional>
#include <string_view>

namespace household {

// Unset, empty or "off" is off, "on" is on; any other value gives nothing, and the start fails
// as it does for an unknown run mode.
[[nodiscard]] std::optional<bool> parse_setting(std::string_view value);

}  // namespace household
