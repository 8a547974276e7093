#pragma once

// The query of GET /household/completions: `after` (the position the page holds) and
// `generation` (the one it was given with it), each a plain decimal number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace household {

struct completions_query {
  std::int64_t after = 0;
  std::optional<std::int64_t> generation;  // required unless `after` is 0 (the full load)
};

// Either the query, or why it cannot be one (a message for the 400 reply).
struct query_outcome {
  std::optional<completions_query> query;
  std::string error;
};

// Reads the raw query string (without "?"): "&"-separated name=value items. A value must be
// digits only (no sign, no blank, no escape) and fit 64 bits; `after` is required, `generation`
// too unless after is 0, neither may come twice, and other names are ignored.
[[nodiscard]] query_outcome parse_completions_query(std::string_view raw);

// Whether `text` is a plain decimal number (digits only, at least one) within int64; its value.
[[nodiscard]] std::optional<std::int64_t> parse_plain_decimal(std::string_view text);

}  // namespace household
