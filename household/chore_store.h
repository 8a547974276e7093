#pragma once

// Storing one activity's rule: the activity and every user it names are looked up and the rule
// and its turns replaced in one transaction, which takes its turn in the pool's line of writers
// like every write of the service. So a rule never names an activity or user removed meanwhile
// (the tool's removals clean up the rules they find, by trigger), and a refused rule changes
// nothing.

#include <cstdint>
#include <string>

#include "household/records.h"

namespace household {

enum class store_result { stored, unknown_activity, unknown_user, no_tables, failed };

struct store_outcome {
  store_result result = store_result::failed;
  std::int64_t user = 0;  // for unknown_user: the first number that names nobody
  std::string failure;    // for failed: the database's text, for the log (never for a reply)
};

// Replaces the rule of activity `rule.tid` with `rule`, which rule_error() passed; a default rule
// (no repeat, anyone) removes its row.
[[nodiscard]] store_outcome store_chore(const chore& rule);

}  // namespace household
