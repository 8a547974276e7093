/*
 * Maps the setting's text to on, off or nothing by exact, case-sensitive comparison.
 */
#include "household/setting.h"

namespace household {

std::optional<bool> parse_setting(std::string_view value) {
  if (value.empty() || value == "off") {
    return false;
  }
  if (value == "on") {
    return true;
  }
  return std::nullopt;
}

}  // namespace household
