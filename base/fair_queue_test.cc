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

TEST(FairQueueConcurrency, ServesWaitersInTheOrderTheyArrived) {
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

TEST(FairQueueConcurrency, WaiterThatGivesUpAtItsDeadlineTakesNoSlot) {
  base::fair_queue q(1);
  auto mine = q.wait();
  const auto started = clock_type::now();
  auto late = q.wait_until(started + 100ms);
  EXPECT_FALSE(late.granted.held());
  EXPECT_GE(clock_type::now() - started, 100ms);
  EXPECT_EQ(q.waiting(), 0u);

  // A waiter behind one that gives up still gets the slot when it comes free.
  std::thread patient([&] {
    auto t = q.wait_until(clock_type::now() + 10s);
    EXPECT_TRUE(t.granted.held());
  });
  ASSERT_TRUE(wait_for_waiters(q, 1));
  std::thread impatient(
      [&] { EXPECT_FALSE(q.wait_until(clock_type::now() + 50ms).granted.held()); });
  impatient.join();
  mine.end();
  patient.join();
  // Nothing is held now: the slot came back once, not twice or never.
  auto first = q.wait_until(clock_type::now() + 1s);
  EXPECT_TRUE(first.granted.held());
  EXPECT_FALSE(q.wait_until(clock_type::now() + 10ms).granted.held());
}

TEST(FairQueueConcurrency, HoldsAsManyTurnsAsItHasSlots) {
  base::fair_queue q(3);
  std::vector<base::fair_queue::turn> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(q.wait_until(clock_type::now() + 1s).granted);
    EXPECT_TRUE(held.back().held());
  }
  EXPECT_FALSE(q.wait_until(clock_type::now() + 20ms).granted.held());
  held.pop_back();
  EXPECT_TRUE(q.wait_until(clock_type::now() + 20ms).granted.held());
}

}  // namespace

namespace {

TEST(FairQueueConcurrency, PassHandsTheTurnToTheLongestWaiterAndSaysSo) {
  base::fair_queue q(1);
  auto mine = q.wait();
  EXPECT_FALSE(mine.passed_on());
  EXPECT_FALSE(mine.pass());  // nobody waits: still ours
  EXPECT_TRUE(mine.held());

  bool passed_on = false;
  std::thread next([&] {
    auto t = q.wait_until(clock_type::now() + 10s);
    ASSERT_TRUE(t.granted.held());
    passed_on = t.granted.passed_on();
  });
  ASSERT_TRUE(wait_for_waiters(q, 1));
  EXPECT_TRUE(mine.pass());
  EXPECT_FALSE(mine.held());
  next.join();
  EXPECT_TRUE(passed_on);
  // The slot came back once: one turn can be had, not two.
  auto again = q.wait_until(clock_type::now() + 1s);
  EXPECT_TRUE(again.granted.held());
  EXPECT_FALSE(again.granted.passed_on());
  EXPECT_FALSE(q.wait_until(clock_type::now() + 10ms).granted.held());
}

TEST(FairQueueConcurrency, AHolderDoesTheWorkOfWaitersInOrderUntilOneWantsTheTurnItself) {
  base::fair_queue q(1);
  auto mine = q.wait();
  int first_work = 1;
  int second_work = 2;
  std::vector<std::thread> threads;
  std::vector<int> done_without_turn(3, -1);
  const auto wait_with = [&](int index, void* work) {
    auto outcome = q.wait_until(clock_type::now() + 10s, work);
    done_without_turn[index] = outcome.work_done ? 1 : 0;
    EXPECT_NE(outcome.work_done, outcome.granted.held());
  };
  threads.emplace_back(wait_with, 0, &first_work);
  ASSERT_TRUE(wait_for_waiters(q, 1));
  threads.emplace_back(wait_with, 1, nullptr);  // wants the turn itself
  ASSERT_TRUE(wait_for_waiters(q, 2));
  threads.emplace_back(wait_with, 2, &second_work);
  ASSERT_TRUE(wait_for_waiters(q, 3));

  auto claimed = mine.claim();
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed.work(), &first_work);
  claimed.finish();
  threads[0].join();
  EXPECT_EQ(done_without_turn[0], 1);
  // The next one wants the turn, so nothing is claimed past it.
  EXPECT_FALSE(mine.claim());
  mine.end();
  threads[1].join();
  EXPECT_EQ(done_without_turn[1], 0);
  // The third got the turn after the second, as a turn, since nobody claimed its work.
  threads[2].join();
  EXPECT_EQ(done_without_turn[2], 0);
  EXPECT_EQ(q.waiting(), 0u);
}

TEST(FairQueueConcurrency, AWaiterWhoseWorkWasClaimedWaitsPastItsDeadlineForTheWorkToFinish) {
  base::fair_queue q(1);
  auto mine = q.wait();
  int work = 0;
  bool done = false;
  clock_type::duration waited{};
  std::thread waiter([&] {
    const auto started = clock_type::now();
    done = q.wait_until(started + 50ms, &work).work_done;
    waited = clock_type::now() - started;
  });
  ASSERT_TRUE(wait_for_waiters(q, 1));
  {
    auto claimed = mine.claim();
    ASSERT_TRUE(claimed);
    std::this_thread::sleep_for(200ms);  // past the waiter's deadline
  }                                      // finished as it goes
  waiter.join();
  EXPECT_TRUE(done);  // not a time-out: the work was done
  EXPECT_GE(waited, 200ms);
}

}  // namespace
