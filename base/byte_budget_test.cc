/*
 * Exercises byte_budget's accounting on one thread and its waiting across threads: holds share a
 * budget of 100 bytes, and a growth that does not fit blocks its thread until another hold gives
 * bytes back.
 */
#include "base/byte_budget.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ByteBudget, CountsWhatHoldsTakeAndGiveBack) {
  byte_budget budget(100, 1h);
  {
    byte_budget::hold a(budget, nullptr);
    byte_budget::hold b(budget, nullptr);
    a.grow(60);
    b.grow(40);
    EXPECT_EQ(budget.used(), 100U);
    a.shrink(70);  // no more than it holds
    EXPECT_EQ(a.bytes(), 0U);
    EXPECT_EQ(budget.used(), 40U);
  }
  EXPECT_EQ(budget.used(), 0U);
}

TEST(ByteBudget, AHoldLargerThanTheBudgetTakesItAlone) {
  byte_budget budget(100, 1h);
  byte_budget::hold a(budget, nullptr);
  // Does not block: used_ equals this hold's own bytes (both 0), which lets it pass the capacity.
  a.grow(250);
  EXPECT_EQ(budget.used(), 250U);
}

TEST(ByteBudgetConcurrency, AGrowthWaitsUntilRoomIsGivenBack) {
  byte_budget budget(100, 1h);
  byte_budget::hold a(budget, nullptr);
  a.grow(80);
  std::atomic<bool> grown{false};
  std::thread other([&] {
    byte_budget::hold b(budget, nullptr);
    // Waits while 80 + 50 exceeds 100; once the other hold shrinks to 40, 40 + 50 = 90 fits.
    b.grow(50);
    grown = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(grown) << "it took room the budget did not have";
  a.shrink(40);
  other.join();
  EXPECT_TRUE(grown);
}

TEST(ByteBudgetConcurrency, AWaitCutsOffOnlyHoldsThatMadeNoProgress) {
  byte_budget budget(100, 50ms);
  std::atomic<int> stalled_cut{0};
  std::atomic<int> busy_cut{0};
  byte_budget::hold stalled(budget, [&] { ++stalled_cut; });
  byte_budget::hold busy(budget, [&] { ++busy_cut; });
  stalled.grow(50);
  busy.grow(50);
  std::atomic<bool> done{false};
  std::thread progressing([&] {
    while (!done) {
      busy.note_progress();
      std::this_thread::sleep_for(5ms);
    }
  });
  std::thread waiter([&] {
    byte_budget::hold w(budget, nullptr);
    w.grow(40);
  });
  for (int i = 0; i < 400 && stalled_cut == 0; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  // The entry's cut_off flag keeps later rounds of the wait from running the action again.
  EXPECT_EQ(stalled_cut, 1);
  stalled.reset();  // what its connection's thread does once cut off
  waiter.join();
  // Set only after the waiter has its room: if busy stopped noting progress sooner, it could be
  // cut off too.
  done = true;
  progressing.join();
  EXPECT_EQ(busy_cut, 0);
}

}  // namespace
}  // namespace base
