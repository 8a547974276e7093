#pragma once

#include "server/request_state.h"

namespace api {

// POST /completeTask: stores the decoded completion; the reply echoes it as decoded.
void completeTask(server::request_state& ctx);
// GET /getHistory: every row of `history` as a historyArray.
void getHistory(server::request_state& ctx);

}  // namespace api
