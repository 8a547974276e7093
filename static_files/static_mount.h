#pragma once

// The static mounts: a URL prefix and a folder, served by the file server.

#include <string>

#include "server/engine.h"

namespace static_files {

// A handler for GET and HEAD that serves request_state::filepath from `folder` (for example
// "./scripts"), with `prefix` ("/scripts", or "/" for the page folder) taken off the request path.
[[nodiscard]] server::handler static_mount(std::string prefix, std::string folder);

}  // namespace static_files
