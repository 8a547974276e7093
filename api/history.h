#pragma once

#include "host/request_state.h"

namespace api {

// POST /completeTask: stores the decoded completion; the reply echoes it as decoded.
void completeTask(host::request_state& ctx);
// GET /getHistory: every row of `history` as a historyArray.
void getHistory(host::request_state& ctx);

}  // namespace api
