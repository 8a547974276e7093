#pragma once

#include "host/request_state.h"

namespace api {

// POST /login: checks a name and password against `users`.
void login(host::request_state& ctx);

}  // namespace api
