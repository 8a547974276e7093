/*
 * Escapes text byte by byte, so a multi-byte UTF-8 character becomes one escape per byte.
 */
#include "base/text.h"

namespace base {

std::string percent_encode(std::string_view s, std::string_view keep) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    if (is_unreserved(ch) || keep.find(ch) != std::string_view::npos) {
      out.push_back(ch);
      continue;
    }
    // A negative char would give a negative digit index.
    const auto c = static_cast<unsigned char>(ch);
    out.push_back('%');
    out.push_back(upper_hex_digits[c >> 4]);
    out.push_back(upper_hex_digits[c & 15]);
  }
  return out;
}

}  // namespace base
