#pragma once

#include "server/request_state.h"

namespace api {

// GET /getTasks: every row of `activities` as a taskArray.
void getTasks(server::request_state& ctx);
// POST /addTask: stores the decoded task; the reply echoes it as decoded.
void addTask(server::request_state& ctx);

}  // namespace api
