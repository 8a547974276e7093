#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// IMF-fixdate of RFC 9110, always in GMT: "Sun, 06 Nov 1994 08:49:37 GMT". Computed without the
// C library's time-zone machinery, so it takes no global lock.
[[nodiscard]] std::string format_http_date(std::time_t t);

// The "Date" header value for now, formatted once per second per thread.
[[nodiscard]] std::string_view current_http_date();

}  // namespace host
