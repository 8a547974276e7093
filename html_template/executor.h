#pragma once

// The executor: runs an escaped program (escaper.h) against the empty value set.
//
// The value of dot (".") is no value throughout, so "if" and "with" on it take their else
// branch, "range" over it runs zero times, and a value action on it prints nothing; literals and
// the results of built-in functions print through the escapers their place was given.

#include <optional>
#include <string>

#include "base/failure.h"
#include "html_template/escaper.h"

namespace html_template {

// Appends the output of the program's entry template to `out`. On failure (a failed function, a
// field of a value that has none, ranging over a value that cannot be iterated, calls nested too
// deeply) gives the error text, e.g. "index.html:4: can't evaluate field X in type string";
// `out` then keeps what was produced before it.
[[nodiscard]] base::failure execute(const escaped_program& program, std::string& out);

}  // namespace html_template
