#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// IMF-fixdate of RFC 9110, always in GMT: "Sun, 06 Nov 1994 08:49:37 GMT". Computed without the
// C library's time-zone machinery, so it takes no global lock.
[[nodiscard]] std::string format_http_date(std::time_t t);

// Parses an HTTP date in any of its three forms: IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"),
// the obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime's form
// ("Sun Nov  6 08:49:37 1994"). The text must be exactly one date, case and spacing as RFC 9110
// gives them; the day name must be a day name but need not agree with the date. A two-digit year
// is the latest year with those digits that is not more than 50 years ahead of the present.
// Nothing when the text is not such a date.
[[nodiscard]] std::optional<std::time_t> parse_http_date(std::string_view text);

// The "Date" header value for now, formatted once per second per thread.
[[nodiscard]] std::string_view current_http_date();

}  // namespace server
