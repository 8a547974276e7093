#pragma once

// The template engine's built-in functions; no others can be registered.
//
//   not x          the negated truth of x
//   and x y ...    the first false argument, or the last one
//   or x y ...     the first true argument, or the last one
//   eq a b ...     whether a equals any of the others; ne, lt, le, gt, ge compare two
//   len x          the length of a string in bytes; 0 for no value
//   print x ...    the arguments' texts, a blank between two that are both not strings
//
// Arguments are all evaluated before the call (and and or do not short-circuit).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "html_template/tree.h"

namespace html_template {

[[nodiscard]] bool is_function(std::string_view name);

struct call_result {
  value result;
  base::failure error;  // e.g. "wrong number of args for not: want 1 got 2"
};

// Calls the built-in `name`, which must satisfy is_function.
[[nodiscard]] call_result call_function(std::string_view name, const std::vector<value>& args);

}  // namespace html_template
