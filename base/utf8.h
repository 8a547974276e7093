#pragma once

// The one UTF-8 decoder of the tree, as RFC 3629 defines valid text: the shortest form of each
// code point, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF. The JSON reader and writer,
// the request log and the database tool's field rules all decide validity through it, so they
// cannot disagree on which bytes are text.
//
// Inline, since the JSON reader and writer call it for every character past ASCII.

#include <cstddef>
#include <string_view>

namespace base {

// One decoded sequence: its code point and its length in bytes. A length of 0 says that the
// first byte does not start a valid sequence (a stray continuation byte, a lead byte that no
// valid sequence has, a cut, overlong or surrogate sequence, or one above U+10FFFF); the code
// point is then 0.
struct utf8_sequence {
  char32_t code_point = 0;
  std::size_t length = 0;
};

// Decodes the sequence that starts at `p`, reading no byte at or past `end`; `p` must be before
// `end`. An ASCII byte is a sequence of length 1.
//
// Always inlined: g++ keeps a body this size out of line, which costs the log's quoting about a
// quarter of its time and the JSON reader a few per cent; inlined, a caller that reads only the
// length does not compute the code point either.
[[nodiscard, gnu::always_inline]] inline utf8_sequence decode_utf8(const unsigned char* p,
                                                                   const unsigned char* end) {
  const unsigned lead = p[0];
  if (lead < 0x80) {
    return {lead, 1};
  }
  const auto avail = static_cast<std::size_t>(end - p);
  // Whether byte `i` is there and within [lo, hi]; a continuation byte is 0x80..0xBF, and the
  // second byte's range is narrower after the lead bytes noted below.
  const auto cont = [&](std::size_t i, unsigned lo, unsigned hi) {
    return i < avail && p[i] >= lo && p[i] <= hi;
  };
  const auto bits = [&](std::size_t i) { return static_cast<char32_t>(p[i] & 0x3F); };
  if (lead < 0xC2) {  // 80..BF continue a sequence; C0 and C1 start only overlong ones
    return {};
  }
  if (lead < 0xE0) {
    if (!cont(1, 0x80, 0xBF)) {
      return {};
    }
    return {(static_cast<char32_t>(lead & 0x1F) << 6) | bits(1), 2};
  }
  if (lead < 0xF0) {
    const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80;  // E0 80..9F would be overlong
    const unsigned hi = lead == 0xED ? 0x9F : 0xBF;  // ED A0..BF would be a surrogate
    if (!(cont(1, lo, hi) && cont(2, 0x80, 0xBF))) {
      return {};
    }
    return {(static_cast<char32_t>(lead & 0x0F) << 12) | (bits(1) << 6) | bits(2), 3};
  }
  if (lead < 0xF5) {
    const unsigned lo = lead == 0xF0 ? 0x90 : 0x80;  // F0 80..8F would be overlong
    const unsigned hi = lead == 0xF4 ? 0x8F : 0xBF;  // F4 90.. would pass U+10FFFF
    if (!(cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF))) {
      return {};
    }
    const char32_t high = static_cast<char32_t>(lead & 0x07) << 18;
    return {high | (bits(1) << 12) | (bits(2) << 6) | bits(3), 4};
  }
  return {};  // F5..FF would start a sequence above U+10FFFF
}

// The same for the sequence at the start of `s`, which must not be empty.
[[nodiscard, gnu::always_inline]] inline utf8_sequence decode_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  return decode_utf8(p, p + s.size());
}

// The UTF-8 form of U+FFFD, which stands in for a byte that is not valid UTF-8.
inline constexpr char replacement_character[] = "\xEF\xBF\xBD";

}  // namespace base
