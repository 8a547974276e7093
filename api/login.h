#pragma once

#include "server/request_state.h"

namespace api {

// POST /login: checks a name and password against `users`.
void login(server::request_state& ctx);

}  // namespace api
