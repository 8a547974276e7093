#pragma once

// Decoding the body of POST /household/chores, by the rules of the API's decodeBody: whatever the
// Content-Type, the first JSON value, keys matched exactly then under case folding, integers
// from plain decimal whole numbers, a mismatch keeps the field and fails the decoding.

#include <optional>
#include <string>

#include "household/records.h"
#include "server/request_state.h"

namespace household {

// Fills `record` from the request body. On failure attaches a decode error to the request (the
// request log does not print it) and gives the decoder's reason, for the 400 reply; nothing on
// success.
[[nodiscard]] std::optional<std::string> decode_chore(server::request_state& ctx, chore& record);

}  // namespace household
