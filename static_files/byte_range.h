#pragma once

// The "Range" header of a request for bytes of a file (RFC 9110, section 14).

#include <cstdint>
#include <string_view>
#include <vector>

namespace static_files {

struct byte_range {
  std::uint64_t first = 0;   // position of the first byte
  std::uint64_t length = 0;  // at least one byte
  [[nodiscard]] std::uint64_t last() const { return first + length - 1; }
};

enum class range_outcome {
  ranges,      // `ranges` holds one or more ranges, each inside the file
  malformed,   // not "bytes=" and a list of well-formed ranges
  no_overlap,  // well formed, but no range has a byte inside the file
};

struct parsed_ranges {
  range_outcome outcome = range_outcome::malformed;
  std::vector<byte_range> ranges;  // in the order the header gives them, clipped to the file
};

// Parses `header` against a file of `size` bytes. Each comma-separated element is "first-last",
// "first-" (to the end) or "-count" (the last `count` bytes); positions are plain decimal digits,
// spaces and tabs around elements and numbers are allowed, empty elements are skipped, and at
// least one range must be given. A last position past the end is clipped to the end, a count
// larger than the file gives the whole file; a range starting at or past the end, or a count of
// zero, overlaps nothing and is dropped. A first position after the last one is malformed.
[[nodiscard]] parsed_ranges parse_byte_ranges(std::string_view header, std::uint64_t size);

}  // namespace static_files
