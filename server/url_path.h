#pragma once

// URL paths as the engine sees them: the percent-decoded form used for matching and logging,
// lexical cleaning, and escaping a path back into a URL.

#include <optional>
#include <string>
#include <string_view>

namespace server {

// Decodes every "%XX" escape of a request path. A "%" not followed by two hex digits makes the
// path invalid and gives nothing. "+" is a plain character in a path and stays as it is.
[[nodiscard]] std::optional<std::string> percent_decode_path(std::string_view escaped);

// Lexical cleaning: repeated slashes merged, "." elements dropped, ".." elements resolved
// against the element before them (a rooted path never climbs above "/"), no trailing slash
// except on "/" itself. An empty path gives ".".
[[nodiscard]] std::string clean_path(std::string_view path);

// Escapes a path for a URL: letters, digits, "-_.~" and the sub-delimiters "$&+,/:;=@" stay,
// every other byte (and so every byte outside ASCII) becomes "%XX" with uppercase hex digits.
[[nodiscard]] std::string escape_path(std::string_view path);

}  // namespace server
