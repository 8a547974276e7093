/*
 * Yields no templates, and leaves the request untouched for the index page.
 */
#include "host/page.h"

namespace host {

std::optional<std::string> load_page_templates() { return std::nullopt; }

void serve_index_page(request_state&) {}

}  // namespace host
