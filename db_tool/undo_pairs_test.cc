/*
 * Runs small hand-written ledgers through the pairing rule and through the removal check built on
 * it. Each table row holds a complete ledger and the exact result expected, so cases share no
 * state and can be added or reordered freely.
 */
#include "db_tool/undo_pairs.h"

#include <gtest/gtest.h>

namespace {

using db_tool::recorded_completion;

TEST(UndoPartners, PairsAReversalWithTheLatestInForceOfItsUserAndActivity) {
  struct test_case {
    const char* name;
    std::vector<recorded_completion> rows;
    // Holds both directions of each pair, so one pair takes two entries.
    std::map<std::int64_t, std::int64_t> want;
  };
  // Row values are number, uid, tid, points. In "two undos in a row", 3 cancels 2, which leaves 1
  // as the latest in force for 4 to cancel.
  const test_case cases[] = {
      {"a completion and its undo", {{1, 1, 1, 10}, {2, 1, 1, -10}}, {{1, 2}, {2, 1}}},
      {"another user's", {{1, 1, 1, 10}, {2, 2, 1, -10}}, {}},
      {"another activity's", {{1, 1, 1, 10}, {2, 1, 2, -10}}, {}},
      {"other points", {{1, 1, 1, 10}, {2, 1, 1, -5}}, {}},
      {"the latest only", {{1, 1, 1, 10}, {2, 1, 1, 5}, {3, 1, 1, -10}}, {}},
      {"the latest of two alike", {{1, 1, 1, 10}, {2, 1, 1, 10}, {3, 1, 1, -10}}, {{2, 3}, {3, 2}}},
      {"two undos in a row",
       {{1, 1, 1, 10}, {2, 1, 1, 10}, {3, 1, 1, -10}, {4, 1, 1, -10}},
       {{2, 3}, {3, 2}, {1, 4}, {4, 1}}},
      {"a penalty first, then its reversal", {{1, 1, 1, -3}, {2, 1, 1, 3}}, {{1, 2}, {2, 1}}},
      {"zero points never pair", {{1, 1, 1, 0}, {2, 1, 1, 0}}, {}},
      {"a pair is out of force", {{1, 1, 1, 10}, {2, 1, 1, -10}, {3, 1, 1, 10}}, {{1, 2}, {2, 1}}},
      {"other rows between", {{1, 1, 1, 10}, {2, 2, 2, 5}, {3, 1, 1, -10}}, {{1, 3}, {3, 1}}},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db_tool::undo_partners(c.rows), c.want);
  }
}

TEST(PairingChanges, NamesTheCompletionsARemovalWouldPairOrPartAnew) {
  struct test_case {
    const char* name;
    std::vector<recorded_completion> rows;
    std::vector<std::int64_t> remove;
    // Compared as a vector, so order counts; removed numbers are not listed, only survivors.
    std::vector<std::int64_t> want;
  };
  // In "what stood between a pair's halves", the 5 keeps -10 from reaching 10; without it 1 and 3
  // would pair, so both are named.
  const test_case cases[] = {
      {"a lone one", {{1, 1, 1, 10}, {2, 1, 1, 5}}, {2}, {}},
      {"a pair together", {{1, 1, 1, 10}, {2, 1, 1, -10}}, {1, 2}, {}},
      {"half a pair", {{1, 1, 1, 10}, {2, 1, 1, -10}}, {1}, {2}},
      {"what stood between a pair's halves",
       {{1, 1, 1, 10}, {2, 1, 1, 5}, {3, 1, 1, -10}},
       {2},
       {1, 3}},
      {"the inner pair of two",
       {{1, 1, 1, 10}, {2, 1, 1, 10}, {3, 1, 1, -10}, {4, 1, 1, -10}},
       {2, 3},
       {}},
  };
  for (const test_case& c : cases) {
    // Adds the case name to a failure, since all cases share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db_tool::pairing_changes(c.rows, c.remove), c.want);
  }
}

}  // namespace
