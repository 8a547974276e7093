#include "storage/sqlite_mutex.h"

#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace storage {
namespace {

const sqlite3_mutex_methods& m = spinning_mutex_methods();

// Whether another thread can take `mutex` now (it lets go again at once when it could).
bool free_for_another_thread(sqlite3_mutex* mutex) {
  auto take_and_leave = [mutex] {
    if (m.xMutexTry(mutex) != SQLITE_OK) {
      return false;
    }
    m.xMutexLeave(mutex);
    return true;
  };
  // std::launch::async forces a separate thread; a deferred call would run inside get() on the
  // caller's thread and could re-enter a mutex the caller holds.
  return std::async(std::launch::async, take_and_leave).get();
}

TEST(SpinningMutexConcurrency, TheHolderMayEnterAgainAndOthersWaitForItsLastLeave) {
  sqlite3_mutex* dynamic = m.xMutexAlloc(SQLITE_MUTEX_RECURSIVE);
  ASSERT_NE(dynamic, nullptr);
  for (sqlite3_mutex* mutex : {dynamic, m.xMutexAlloc(SQLITE_MUTEX_STATIC_VFS1)}) {
    EXPECT_EQ(m.xMutexNotheld(mutex), 1);
    m.xMutexEnter(mutex);
    ASSERT_EQ(m.xMutexTry(mutex), SQLITE_OK);  // again, by the thread that holds it
    m.xMutexEnter(mutex);
    EXPECT_EQ(m.xMutexHeld(mutex), 1);
    EXPECT_FALSE(free_for_another_thread(mutex));
    m.xMutexLeave(mutex);
    m.xMutexLeave(mutex);
    EXPECT_FALSE(free_for_another_thread(mutex));  // entered three times, left twice
    m.xMutexLeave(mutex);
    EXPECT_EQ(m.xMutexHeld(mutex), 0);
    EXPECT_TRUE(free_for_another_thread(mutex));
  }
  m.xMutexFree(dynamic);
}

TEST(SpinningMutex, StaticIdsNameOneMutexEachAndOthersNone) {
  // Not a concurrency test: the other thread only probes whether a mutex is free.
  EXPECT_EQ(m.xMutexAlloc(SQLITE_MUTEX_STATIC_MAIN), m.xMutexAlloc(SQLITE_MUTEX_STATIC_MAIN));
  EXPECT_NE(m.xMutexAlloc(SQLITE_MUTEX_STATIC_MAIN), m.xMutexAlloc(SQLITE_MUTEX_STATIC_VFS3));
  EXPECT_NE(m.xMutexAlloc(SQLITE_MUTEX_STATIC_MAIN), nullptr);
  EXPECT_NE(m.xMutexAlloc(SQLITE_MUTEX_STATIC_VFS3), nullptr);
  EXPECT_EQ(m.xMutexAlloc(SQLITE_MUTEX_STATIC_VFS3 + 1), nullptr);
  EXPECT_EQ(m.xMutexAlloc(-1), nullptr);

  sqlite3_mutex* a = m.xMutexAlloc(SQLITE_MUTEX_FAST);
  sqlite3_mutex* b = m.xMutexAlloc(SQLITE_MUTEX_FAST);
  EXPECT_NE(a, b);
  m.xMutexEnter(a);
  // Different addresses alone would not show that holding one leaves the other open.
  EXPECT_TRUE(free_for_another_thread(b));
  m.xMutexLeave(a);
  m.xMutexFree(a);
  m.xMutexFree(b);
}

TEST(SpinningMutexConcurrency, KeepsThreadsOutOfEachOthersWay) {
  sqlite3_mutex* mutex = m.xMutexAlloc(SQLITE_MUTEX_FAST);
  ASSERT_NE(mutex, nullptr);
  constexpr int threads = 8;
  constexpr int rounds = 20000;
  std::int64_t counter = 0;  // guarded by `mutex` alone
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
          m.xMutexEnter(mutex);
          m.xMutexEnter(mutex);  // re-entered, as SQLite does with a connection's mutex
          const std::int64_t seen = counter;
          std::this_thread::yield();
          counter = seen + 1;
          m.xMutexLeave(mutex);
          m.xMutexLeave(mutex);
        }
      });
    }
  }
  EXPECT_EQ(counter, std::int64_t{threads} * rounds);
  m.xMutexFree(mutex);
}

}  // namespace
}  // namespace storage
