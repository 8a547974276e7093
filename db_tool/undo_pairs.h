#pragma once

// The page's undo, as its ledger pairs completions: the API cannot delete, so the page undoes a
// completion by recording its reversal, the same user and activity with the points negated. Taken
// in the order they were recorded, a completion with points p (not 0) reverses the latest earlier
// completion of the same user and activity that is still in force, when that one has the points
// -p; both then count for nothing. Any other completion is in force, whatever its sign.
//
// Removing one half of a pair would leave the other counting alone (a lone -10 is a penalty), and
// removing any completion can change which others pair, so the tool removes only what leaves every
// other completion's pairing as it was.

#include <cstdint>
#include <map>
#include <vector>

namespace db_tool {

struct recorded_completion {
  std::int64_t number = 0;  // its row's number; rows are in the order they were recorded
  std::int64_t uid = 0;
  std::int64_t tid = 0;
  std::int64_t points = 0;
};

// For each completion that is half of a pair, the number of the other half.
[[nodiscard]] std::map<std::int64_t, std::int64_t> undo_partners(
    const std::vector<recorded_completion>& in_order);

// What removing the completions `remove` does to the pairing of the others: the numbers of the
// remaining completions whose partner would change (gain, lose or swap one). Empty when the
// removal leaves every other completion as it counts now.
[[nodiscard]] std::vector<std::int64_t> pairing_changes(
    const std::vector<recorded_completion>& in_order, const std::vector<std::int64_t>& remove);

}  // namespace db_tool
