/*
 * Turns the raw query text of a completions poll into numbers, or into the message for a 400
 * reply. The items are first split and kept as text, and converted only after the loop, so their
 * order does not matter and a repeated name is noticed before a malformed value.
 */
#include "household/query.h"

#include <charconv>
#include <system_error>

#include "base/text.h"

namespace household {

std::optional<std::int64_t> parse_plain_decimal(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  // from_chars accepts a leading minus and stops quietly at the first other character, so the
  // digits are checked beforehand.
  for (const char c : text) {
    if (!base::is_digit(c)) {
      return std::nullopt;
    }
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;  // past the 64-bit range
  }
  return value;
}

query_outcome parse_completions_query(std::string_view raw) {
  std::optional<std::string_view> after_text;
  std::optional<std::string_view> generation_text;
  while (!raw.empty()) {
    const std::size_t amp = raw.find('&');
    const std::string_view item = raw.substr(0, amp);
    // Without another "&" the rest becomes empty, which ends the loop after this item.
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    const std::size_t eq = item.find('=');
    const std::string_view name = item.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    std::optional<std::string_view>* slot = nullptr;
    if (name == "after") {
      slot = &after_text;
    } else if (name == "generation") {
      slot = &generation_text;
    } else {
      continue;
    }
    // Asks whether the name was seen, not whether its value is empty: "after=&after=1" counts as
    // twice.
    if (slot->has_value()) {
      return {std::nullopt, "The parameter \"" + std::string(name) + "\" is given twice."};
    }
    *slot = value;
  }
  if (!after_text) {
    return {std::nullopt,
            "The parameter \"after\" is missing: give the position you hold, 0 "
            "for everything."};
  }
  const std::optional<std::int64_t> after = parse_plain_decimal(*after_text);
  if (!after) {
    return {std::nullopt, "The parameter \"after\" must be a whole number from 0 up, in digits."};
  }
  completions_query query;
  query.after = *after;
  // Checked even for a full load, so "after=0&generation=x" is refused.
  if (generation_text) {
    query.generation = parse_plain_decimal(*generation_text);
    if (!query.generation) {
      return {std::nullopt,
              "The parameter \"generation\" must be a whole number from 0 up, in digits."};
    }
  } else if (query.after != 0) {
    // must_start_again reads the generation unchecked whenever after is not 0, and relies on this
    // refusal.
    return {std::nullopt,
            "The parameter \"generation\" is missing: give the one that came "
            "with your position."};
  }
  return {query, ""};
}

}  // namespace household
