#pragma once

// UTF-8 sequence checks shared by the JSON reader and writer (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).

#include <cstddef>

namespace json {

// The length of the valid UTF-8 sequence that starts at `p` with a byte of 0x80 or more, or 0
// when that byte does not start one (a stray continuation byte, a cut or overlong sequence).
[[nodiscard]] inline std::size_t utf8_sequence_length(const unsigned char* p,
                                                      const unsigned char* end) {
  const unsigned lead = p[0];
  const auto avail = static_cast<std::size_t>(end - p);
  const auto cont = [&](std::size_t i, unsigned lo, unsigned hi) {
    return i < avail && p[i] >= lo && p[i] <= hi;
  };
  if (lead < 0xC2) {
    return 0;
  }
  if (lead < 0xE0) {
    return cont(1, 0x80, 0xBF) ? 2 : 0;
  }
  if (lead < 0xF0) {
    const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80;  // E0 80..9F would be overlong
    const unsigned hi = lead == 0xED ? 0x9F : 0xBF;  // ED A0..BF would be a surrogate
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead < 0xF5) {
    const unsigned lo = lead == 0xF0 ? 0x90 : 0x80;  // F0 80..8F would be overlong
    const unsigned hi = lead == 0xF4 ? 0x8F : 0xBF;  // F4 90.. would pass U+10FFFF
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// The UTF-8 form of U+FFFD, which stands in for every byte that is not valid UTF-8.
inline constexpr char replacement_character[] = "\xEF\xBF\xBD";

}  // namespace json
