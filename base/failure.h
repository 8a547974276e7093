#pragma once

// The outcome of a step that either succeeds or fails with a reason meant for a person: empty
// on success, the reason otherwise. It reads as `if (base::failure f = step()) { report(*f); }`.
// A value that may be absent is a plain std::optional; this name marks the other meaning.

#include <optional>
#include <string>

namespace base {

using failure = std::optional<std::string>;

}  // namespace base
