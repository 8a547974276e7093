#pragma once

// How wide text shows in a terminal, for the tool's tables: most characters take one column,
// East Asian wide and fullwidth ones (and emoji) two, combining marks and other zero-width ones
// none. A small table of ranges, enough to line up names; a byte that is not UTF-8 counts one.

#include <cstddef>
#include <string>
#include <string_view>

namespace db_tool {

[[nodiscard]] std::size_t display_width(std::string_view text);

// `text` followed by blanks up to `width` columns (as it is when it is wider already).
[[nodiscard]] std::string pad_right(std::string_view text, std::size_t width);

}  // namespace db_tool
