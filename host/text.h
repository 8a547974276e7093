#pragma once

#include <string_view>

namespace host {

// `s` without the leading and trailing characters found in `blanks`: by default the blanks and
// tabs that header fields and list elements may carry around their values.
[[nodiscard]] inline std::string_view trim_blanks(std::string_view s,
                                                  std::string_view blanks = " \t") {
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) {
    return {};
  }
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace host
