#pragma once

#include "server/request_state.h"

namespace household {

// GET /household/completions?after=P&generation=G: the completions at positions (rowids of
// `history`) above P, in position order, each as GET /getHistory gives its row plus its
// position; with the generation to ask with next time and the largest position the page then
// holds (P when nothing is new). after=0 is the full load and needs no generation.
//   400  after or generation missing, or not a plain decimal number
//   409  G is not the current generation (a completion was removed or changed since), or P is
//        past the largest position (the rows were renumbered): load again from 0
//   404  the database has no household tables
// It reads by rowid ranges only: the newest rows cost the same however long the table is.
void get_completions(server::request_state& ctx);

}  // namespace household
