/*
 * Turns a Range header into byte ranges clipped to a file, in one pass over the comma-separated
 * elements. A malformed element ends the parse and discards the ranges gathered so far, while an
 * element that merely misses the file is dropped and the pass goes on.
 */
#include "static_files/byte_range.h"

#include <limits>
#include <optional>

#include "base/text.h"

namespace static_files {
namespace {

// One or more decimal digits that fit 63 bits, so that sums of positions cannot overflow.
std::optional<std::uint64_t> position(std::string_view s) {
  if (s.empty()) {
    return std::nullopt;
  }
  constexpr std::uint64_t limit = std::numeric_limits<std::int64_t>::max();
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so `value` never passes the limit. With a limit ending in 807,
    // the prefix 922337203685477580 may take a final 7 but not an 8.
    if (value > (limit - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

parsed_ranges parse_byte_ranges(std::string_view header, std::uint64_t size) {
  constexpr std::string_view unit = "bytes=";
  parsed_ranges out;
  if (!header.starts_with(unit)) {
    return out;
  }
  std::string_view rest = header.substr(unit.size());
  // Kept apart from `out.ranges`, because "bytes=," has no element and is malformed, while
  // "bytes=-0" has one that overlaps nothing.
  bool any_element = false;
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view element = base::trim_blanks(rest.substr(0, comma));
    if (!element.empty()) {
      any_element = true;
      // Splitting at the first hyphen leaves "2-3" as the last position of "1-2-3", which
      // `position` rejects.
      const size_t hyphen = element.find('-');
      if (hyphen == std::string_view::npos) {
        return {range_outcome::malformed, {}};
      }
      const std::string_view first_text = base::trim_blanks(element.substr(0, hyphen));
      const std::string_view last_text = base::trim_blanks(element.substr(hyphen + 1));
      if (first_text.empty()) {
        const std::optional<std::uint64_t> count = position(last_text);
        if (!count) {
          return {range_outcome::malformed, {}};
        }
        const std::uint64_t n = *count < size ? *count : size;
        // For size 100, "-10" gives 90 with length 10. A zero length is dropped because `last()`
        // would wrap.
        if (n > 0) {
          out.ranges.push_back({size - n, n});
        }
      } else {
        const std::optional<std::uint64_t> first = position(first_text);
        if (!first) {
          return {range_outcome::malformed, {}};
        }
        // Avoids wrapping on an empty file; the 0 is never used, since no first position is below
        // size 0.
        std::uint64_t last = size == 0 ? 0 : size - 1;
        if (!last_text.empty()) {
          const std::optional<std::uint64_t> given = position(last_text);
          // Compared before clipping: for size 100, "100-200" clipped to 99 would look reversed
          // instead of out of range.
          if (!given || *given < *first) {
            return {range_outcome::malformed, {}};
          }
          last = *given < last ? *given : last;
        }
        if (*first < size) {
          out.ranges.push_back({*first, last - *first + 1});
        }
      }
    }
    if (comma == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(comma + 1);
  }
  if (!any_element) {
    return {range_outcome::malformed, {}};
  }
  out.outcome = out.ranges.empty() ? range_outcome::no_overlap : range_outcome::ranges;
  return out;
}

}  // namespace static_files
