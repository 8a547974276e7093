#pragma once

// Conditional requests on a static file (RFC 9110, section 13), where the modification time is
// the only validator: no entity tag is ever sent, so no tag a client names can match.

#include <ctime>
#include <string_view>

namespace static_files {

struct modification_time {
  std::time_t seconds = 0;
  long nanoseconds = 0;
  // Exactly the Unix epoch: such a time is unknown rather than old, so it is never sent and
  // never compared.
  [[nodiscard]] bool unknown() const { return seconds == 0 && nanoseconds == 0; }
};

// The request's header values; an empty value counts as an absent header.
struct conditional_headers {
  std::string_view if_match{};
  std::string_view if_unmodified_since{};
  std::string_view if_none_match{};
  std::string_view if_modified_since{};
  std::string_view if_range{};
  std::string_view range{};
};

enum class precondition {
  proceed,       // serve the file
  not_modified,  // 304
  failed,        // 412
};

struct conditional_decision {
  precondition outcome = precondition::proceed;
  bool use_range = false;  // a "Range" was given and "If-Range", if any, lets it stand
};

// The checks in RFC 9110's order: "If-Match" ("*" passes, any tag fails), or when absent
// "If-Unmodified-Since" (fails when the time, cut to seconds, is after the date); then
// "If-None-Match" ("*" gives 304, a tag never matches), and only when that is absent
// "If-Modified-Since" (304 when the time is not after the date); then "If-Range" (a tag never
// matches; a date must equal the time to the second). A date that does not parse leaves its
// "-Since" header without effect and makes "If-Range" fail, which only drops the range.
[[nodiscard]] conditional_decision evaluate_conditionals(const conditional_headers& headers,
                                                         modification_time mtime);

// The "If-Modified-Since" test alone: whether a resource of time `mtime` is not newer than the
// date in `header` (false for an absent or unparsable date, or an unknown time).
[[nodiscard]] bool not_modified_since(std::string_view header, modification_time mtime);

}  // namespace static_files
