#pragma once

// The functions that make what an action prints safe for its place in the page. The escaper
// (escaper.h) chooses them; the executor applies them in the order chosen.

#include <string>
#include <string_view>

#include "html_template/tree.h"

namespace html_template {

// Rewrites what an action printed for `e`. `v` is the value itself for the first escaper of an
// action (a script escaper writes a string quoted and a number bare) and a string afterwards.
// Never called for no value, which prints nothing anywhere.
[[nodiscard]] std::string sanitize(escaper e, const value& v);

// What an attribute's value holds, judged by its name (case does not matter): "on..." a script,
// "style" a style, "href", "src" and the like a URL, anything else plain text.
enum class attribute_kind { plain, script, style, url };
[[nodiscard]] attribute_kind classify_attribute(std::string_view name);

}  // namespace html_template
