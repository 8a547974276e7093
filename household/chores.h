#pragma once

#include "server/request_state.h"

namespace household {

// GET /household/chores: the rule of every activity that has one, ordered by activity number.
// An activity without a row does not repeat and falls to anyone. 404 with the upgrade command
// when the database has no household tables.
void get_chores(server::request_state& ctx);

// POST /household/chores: replaces one activity's rule with the body's and answers 200 with the
// rule as stored. 400 for a body that does not decode or a rule that makes no sense, 404 for an
// unknown activity or user or a database without the household tables, 503 when the database
// refused the write; nothing changes in any of these cases.
void set_chore(server::request_state& ctx);

}  // namespace household
