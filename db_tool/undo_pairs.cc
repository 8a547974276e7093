/*
 * Pairs each completion with the later one that cancels it, and tells which pairings would change
 * if some completions were removed. undo_partners keeps a stack for each (uid, tid) and records a
 * pair under both numbers; pairing_changes runs it with and without the removed entries and
 * compares the results.
 */
#include "db_tool/undo_pairs.h"

#include <algorithm>
#include <utility>

namespace db_tool {

std::map<std::int64_t, std::int64_t> undo_partners(
    const std::vector<recorded_completion>& in_order) {
  std::map<std::int64_t, std::int64_t> partners;
  // (uid, tid) -> the completions in force, in recorded order; only the latest can be reversed.
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<const recorded_completion*>> open;
  for (const recorded_completion& c : in_order) {
    auto& in_force = open[{c.uid, c.tid}];
    // Points 5 then -5 pair up and leave the stack, so another -5 is pushed as new. Without the
    // zero test, two zero-point completions would cancel each other.
    if (c.points != 0 && !in_force.empty() && in_force.back()->points == -c.points) {
      partners[c.number] = in_force.back()->number;
      partners[in_force.back()->number] = c.number;
      in_force.pop_back();
      continue;
    }
    in_force.push_back(&c);
  }
  return partners;
}

std::vector<std::int64_t> pairing_changes(const std::vector<recorded_completion>& in_order,
                                          const std::vector<std::int64_t>& remove) {
  const auto removed = [&](std::int64_t n) {
    return std::find(remove.begin(), remove.end(), n) != remove.end();
  };
  std::vector<recorded_completion> kept;
  for (const recorded_completion& c : in_order) {
    if (!removed(c.number)) {
      kept.push_back(c);
    }
  }
  const auto before = undo_partners(in_order);
  const auto after = undo_partners(kept);
  std::vector<std::int64_t> changed;
  for (const recorded_completion& c : kept) {
    const auto b = before.find(c.number);
    const auto a = after.find(c.number);
    // With points 5, 5, -5 numbered 1 to 3, number 3 pairs with 2. Removing 2 pairs it with 1, so
    // 1 and 3 are both reported.
    const bool same =
        (b == before.end()) == (a == after.end()) && (b == before.end() || b->second == a->second);
    if (!same) {
      changed.push_back(c.number);
    }
  }
  return changed;
}

}  // namespace db_tool
