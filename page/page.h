#pragma once

// The front-end page: loading the page templates at start and the index page handler of GET "/".

#include <optional>
#include <string>

#include "base/failure.h"
#include "server/request_state.h"

namespace page {

// Start-up step: loads every entry of "frontend/*" as a template and installs the page renderer
// (in debug mode, prints the template listing). Gives the error text when the start must fail.
[[nodiscard]] base::failure load_page_templates();

// GET "/": renders the template "index.html" with status 200 as "text/html; charset=utf-8".
void serve_index_page(server::request_state& ctx);

}  // namespace page
