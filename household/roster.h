#pragma once

#include "server/request_state.h"

namespace household {

// GET /household/roster: every user's number, name and role, ordered by number; never a password
// or its hash. It needs only `users`, so it answers on a database without the household tables
// too, and a page asks it to find out whether the household layer is on.
void get_roster(server::request_state& ctx);

}  // namespace household
