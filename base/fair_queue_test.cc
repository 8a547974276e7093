#include "base/fair_queue.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using clock_type = base::fair_queue::clock;

// Waits (bounded) until `count` threads wait in `q`.
bool wait_for_waiters(const base::fair_queue& q, std::size_t count) {
  const auto until = clock_type::now() + 5s;
  while (q.waiting() < count) {
    if (clock_type::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(FairQueue, ServesWaitersInTheOrderTheyArrived) {
  base::fair_queue q(1);
  auto mine = q.wait();
  std::mutex order_mutex;  // guards `order`
  std::vector<int> order;
  std::vector<std::thread> threads;
  constexpr int waiters = 8;
  for (int i = 0; i < waiters; ++i) {
    threads.emplace_back([&, i] {
      auto t = q.wait();
      std::scoped_lock lock(order_mutex);
      order.push_back(i);
    });
    // The next one starts only once this one stands in line, so arrival order is 0, 1, 2, ...
    ASSERT_TRUE(wait_for_waiters(q, static_cast<std::size_t>(i) + 1));
  }
  mine.end();
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(q.waiting(), 0u);
}

TEST(FairQueue, WaiterThatGivesUpAtItsDeadlineTakesNoSlot) {
  base::fair_queue q(1);
  auto mine = q.wait();
  const auto started = clock_type::now();
  auto late = q.wait_until(started + 100ms);
  EXPECT_FALSE(late.held());
  EXPECT_GE(clock_type::now() - started, 100ms);
  EXPECT_EQ(q.waiting(), 0u);

  // A waiter behind one that gives up still gets the slot when it comes free.
  std::thread patient([&] {
    auto t = q.wait_until(clock_type::now() + 10s);
    EXPECT_TRUE(t.held());
  });
  ASSERT_TRUE(wait_for_waiters(q, 1));
  std::thread impatient([&] { EXPECT_FALSE(q.wait_until(clock_type::now() + 50ms).held()); });
  impatient.join();
  mine.end();
  patient.join();
  // Nothing is held now: the slot came back once, not twice or never.
  auto first = q.wait_until(clock_type::now() + 1s);
  EXPECT_TRUE(first.held());
  EXPECT_FALSE(q.wait_until(clock_type::now() + 10ms).held());
}

TEST(FairQueue, HoldsAsManyTurnsAsItHasSlots) {
  base::fair_queue q(3);
  std::vector<base::fair_queue::turn> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(q.wait_until(clock_type::now() + 1s));
    EXPECT_TRUE(held.back().held());
  }
  EXPECT_FALSE(q.wait_until(clock_type::now() + 20ms).held());
  held.pop_back();
  EXPECT_TRUE(q.wait_until(clock_type::now() + 20ms).held());
}

}  // namespace
