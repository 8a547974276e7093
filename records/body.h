#pragma once

// The first step of every JSON route: decoding the request body into a fresh record. The reply
// is records/reply.h.

#include "records/records.h"
#include "server/request_state.h"

namespace records {

// Fills `record` from the request body, whatever its Content-Type. On failure attaches a decode
// error to the request and gives false; the record then holds what was stored before and after
// the first mismatch (nothing at all after a syntax error), and the caller answers 400 with it.
[[nodiscard]] bool decodeBody(server::request_state& ctx, loginInput& record);
[[nodiscard]] bool decodeBody(server::request_state& ctx, task& record);
[[nodiscard]] bool decodeBody(server::request_state& ctx, historyData& record);

}  // namespace records
