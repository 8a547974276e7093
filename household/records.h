#pragma once

// The records of the household routes. Plain structs like the API's records, with the project's
// own spelling: fields in declaration order, which is the order of the keys in a reply (keys in
// lower camel case, as the API's). Unlike the API's lists, an empty list here renders as [].

#include <cstdint>
#include <string>
#include <vector>

namespace household {

// One row of `users` as the roster shows it: never the password or its hash.
struct member {
  std::int64_t uid = 0;  // "uid"
  std::string name;      // "name"
  std::string role;      // "role"
};

// Reply of GET /household/roster, members ordered by uid.
struct roster {
  std::vector<member> members;  // "members"
};

// An activity's repeat rule and who it falls to: one row of household_chores with its turns,
// the body of POST /household/chores and its reply.
struct chore {
  std::int64_t tid = 0;             // "tid"
  std::string repeat;               // "repeat": "none", "days" or "weekdays"
  std::int64_t every = 0;           // "every": days between, for "days"
  std::int64_t weekdays = 0;        // "weekdays": bit 0 Monday ... bit 6 Sunday
  std::string assign;               // "assign": "anyone", "member" or "turns"
  std::int64_t assignee = 0;        // "assignee": the uid for "member", else 0
  std::vector<std::int64_t> turns;  // "turns": the uids in order, for "turns"
  std::string since;                // "since": YYYY-MM-DD
};

// Reply of GET /household/chores: the activities that have a rule, ordered by tid.
struct chore_list {
  std::vector<chore> chores;  // "chores"
};

// One row of `history` with its position (its rowid), in the form GET /getHistory gives the row.
struct completion {
  std::int64_t position = 0;       // "position"
  std::int64_t uid = 0;            // "uid"
  std::int64_t tid = 0;            // "tid"
  std::string time;                // "time"
  std::int64_t points_gained = 0;  // "pointsGained"
};

// Reply of GET /household/completions: what came after the position asked for.
struct completions_page {
  std::int64_t generation = 0;  // "generation": of household_sync, to ask with next time
  std::int64_t position = 0;    // "position": the largest position the page holds afterwards
  std::vector<completion> completions;  // "completions", in position order
};

}  // namespace household
