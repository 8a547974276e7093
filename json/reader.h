#pragma once

// The JSON reader: a streaming decoder that fills a record's fields straight from the text, with
// no tree in between, and a syntax-only check of a whole text (RFC 8259).
//
// Nesting is tracked on an explicit stack, never by recursion, so arbitrarily deep input fails
// cleanly at `max_depth` instead of overflowing the thread's stack. Every byte is looked at a
// bounded number of times, so decoding is linear in the size of the input.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// Objects and arrays may nest this deep; one level more is an error.
inline constexpr std::size_t max_depth = 10000;

// One field of a record as the decoder sees it: its JSON key (ASCII) and where its value goes.
// Exactly one of `integer`, `text` and `integers` is set; the pointee is owned by the caller.
struct field {
  std::string_view key;
  std::int64_t* integer = nullptr;
  std::string* text = nullptr;
  std::vector<std::int64_t>* integers = nullptr;  // a list of whole numbers
};

enum class decode_status {
  ok,
  syntax_error,  // no value, a malformed one, an early end, or nesting past max_depth
  not_object,    // a well-formed array, string, number, true or false
  mismatch,      // an object, but a member's value did not fit its field
};

struct decode_result {
  decode_status status = decode_status::ok;
  std::string message;  // why decoding failed; empty on success

  [[nodiscard]] bool ok() const { return status == decode_status::ok; }
};

// Reads the first JSON value of `text`, after leading white space, into `fields`; whatever
// follows that value is not looked at.
//
//   null         success; no field changes.
//   an object    members in order; a key selects the field whose key equals it exactly, else the
//                one whose key equals it under Unicode simple case folding; unknown keys are
//                skipped. `null` leaves a field alone; an integer field takes a plain decimal
//                whole number within int64, a text field takes a string (escapes resolved,
//                invalid UTF-8 bytes and lone surrogates as U+FFFD), a list field an array of
//                such whole numbers (it replaces the list; `[]` empties it); any other value,
//                an array holding anything but such numbers included, is a mismatch: the
//                field keeps its value, decoding goes on, and the result is `mismatch`. A key
//                that comes twice is stored twice, so the later value stays.
//   otherwise    `not_object`; no field changes.
//
// On `syntax_error` no field has changed, even when members before the fault were good.
[[nodiscard]] decode_result decode_object(std::string_view text, std::span<const field> fields);

// True when `text` is exactly one JSON value, with only white space around it. Strings may hold
// any byte from 0x20 up: invalid UTF-8 is the decoder's to replace, not a syntax error.
[[nodiscard]] bool validate(std::string_view text);

}  // namespace json
