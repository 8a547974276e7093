#include "storage/writers_line.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage/pool.h"
#include "test_support/pool_tables.h"
#include "test_support/scratch_db.h"

namespace storage {
namespace {

using test_support::count_rows;
using test_support::lay_out;
using test_support::schema;
using test_support::scratch_dir;

// The lock-wait bound of the pools here that wait out a lock held elsewhere: short, so that they
// do not wait the service's five seconds each; what they check is stated in multiples of it. The
// service's own bound is what the integration test of a locked database waits out.
constexpr std::chrono::milliseconds short_lock_wait{1000};

TEST(PoolConcurrency, ConcurrentWritersAllSucceedThroughTheBusyTimeout) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema);
  pool p(path);
  constexpr int threads = 4;
  constexpr int per_thread = 25;
  std::vector<int> failed(threads, 0);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      for (int k = 0; k < per_thread; ++k) {
        auto insert = p.prepare(
            "INSERT INTO history (uid, taskid, time, pointsGained) VALUES "
            "(?,?,?,?)");
        if (!insert || !insert->exec(i, k, "t", 1)) {
          ++failed[i];
        }
        auto list = p.query("SELECT count(*) FROM history");
        if (!list || !list->next()) {
          ++failed[i];
        }
      }
    });
  }
  for (std::thread& w : workers) {
    w.join();
  }
  for (int f : failed) {
    EXPECT_EQ(f, 0);
  }
  EXPECT_EQ(count_rows(p, "history"), threads * per_thread);
  EXPECT_LE(p.state().idle.size(), 2u);
  EXPECT_EQ(p.state().open, p.state().idle.size());
}

// Writes that another writer's thread may run for them: every caller gets the outcome of its own
// write, never one of the writes run beside it, and each write is its own transaction.
TEST(PoolConcurrency, ConcurrentWritesEachGetTheirOwnOutcome) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, "PRAGMA journal_mode = WAL;" + schema);
  pool p(path);
  constexpr int threads = 16;
  constexpr int per_thread = 40;
  std::vector<int> succeeded(threads, 0);
  std::vector<int> wrong(threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      auto insert = p.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
      ASSERT_TRUE(insert);
      for (int k = 0; k < per_thread; ++k) {
        // Even threads write names of their own; odd ones all write the same names, of which
        // only the first of each may land.
        const std::string name = t % 2 == 0 ? "own " + std::to_string(t) + "-" + std::to_string(k)
                                            : "shared " + std::to_string(k);
        auto done = insert->exec(name, t);
        if (done) {
          ++succeeded[t];
        } else if (t % 2 == 0 ||
                   done.error().message != "UNIQUE constraint failed: activities.name") {
          ++wrong[t];
        }
      }
    });
  }
  for (std::thread& w : workers) {
    w.join();
  }
  int landed = 0;
  for (int t = 0; t < threads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(wrong[t], 0);
    if (t % 2 == 0) {
      EXPECT_EQ(succeeded[t], per_thread);
    }
    landed += succeeded[t];
  }
  EXPECT_EQ(landed, threads / 2 * per_thread + per_thread);
  EXPECT_EQ(count_rows(p, "activities"), landed);
  // Each row is the write of the thread that was told it landed.
  auto per_writer = p.prepare("SELECT count(*) FROM activities WHERE points = ?");
  ASSERT_TRUE(per_writer);
  for (int t = 0; t < threads; ++t) {
    std::int64_t rows = -1;
    ASSERT_TRUE(per_writer->query_row(t).scan(rows));
    EXPECT_EQ(rows, succeeded[t]) << "thread " << t;
  }
}

// A lock held by a connection outside the pool: queued writers each fail one lock-wait bound
// after their own start, the queue and SQLite's lock counted together, not one bound after the
// writer before them gave up; nothing is written.
TEST(PoolConcurrency, QueuedWritersFailOneLockWaitAfterTheirStartWhenTheLockIsHeldElsewhere) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, "PRAGMA journal_mode = WAL;" + schema);
  pool p(path, short_lock_wait);
  constexpr int writers = 3;
  std::vector<statement> inserts;
  for (int i = 0; i < writers; ++i) {
    auto insert = p.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
    ASSERT_TRUE(insert) << insert.error().message;
    inserts.push_back(std::move(*insert));
  }
  auto holder = open_connection(path);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(exec_script(holder->get(), "BEGIN EXCLUSIVE"));

  std::vector<db_result<void>> outcomes(writers);
  std::vector<std::chrono::steady_clock::duration> waited(writers);
  std::vector<std::thread> threads;
  for (int i = 0; i < writers; ++i) {
    threads.emplace_back([&, i] {
      const auto started = std::chrono::steady_clock::now();
      outcomes[i] = inserts[i].exec("Run " + std::to_string(i), i);
      waited[i] = std::chrono::steady_clock::now() - started;
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (int i = 0; i < writers; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(outcomes[i]);
    EXPECT_EQ(outcomes[i].error().code, SQLITE_BUSY);
    EXPECT_EQ(outcomes[i].error().message, "database is locked");
    EXPECT_GE(waited[i], short_lock_wait * 49 / 50);
    EXPECT_LT(waited[i], short_lock_wait * 3 / 2) << "the queue's wait was not counted";
  }
  ASSERT_TRUE(exec_script(holder->get(), "ROLLBACK"));
  EXPECT_EQ(count_rows(p, "activities"), 0);
  ASSERT_TRUE(inserts[0].exec("Run", 1));  // the queue and the lock are free again
}

// A lock held elsewhere stalls only the writers that wait for it: the writer whose turn it is
// does not wait on behalf of the one queued behind it, which waits on its own thread, within its
// own time.
TEST(PoolConcurrency, AWriterDoesNotWaitForALockOnBehalfOfTheWriterBehindIt) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, "PRAGMA journal_mode = WAL;" + schema);
  pool p(path, short_lock_wait);
  auto first = p.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
  auto second = p.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
  ASSERT_TRUE(first && second);
  auto holder = open_connection(path);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(exec_script(holder->get(), "BEGIN EXCLUSIVE"));

  using clock = std::chrono::steady_clock;
  clock::duration first_took{};
  clock::duration second_took{};
  db_result<void> second_outcome;
  std::thread queued([&] {
    std::this_thread::sleep_for(short_lock_wait / 2);  // behind the first in the line
    const auto started = clock::now();
    second_outcome = second->exec("Swim", 2);
    second_took = clock::now() - started;
  });
  const auto started = clock::now();
  auto first_outcome = first->exec("Run", 1);
  first_took = clock::now() - started;
  queued.join();
  ASSERT_TRUE(exec_script(holder->get(), "ROLLBACK"));

  ASSERT_FALSE(first_outcome);
  EXPECT_EQ(first_outcome.error().message, "database is locked");
  ASSERT_FALSE(second_outcome);
  EXPECT_EQ(second_outcome.error().message, "database is locked");
  // Waiting for the second too, the first would have taken one and a half bounds.
  EXPECT_LT(first_took, short_lock_wait * 5 / 4) << "it waited for the second one too";
  EXPECT_GE(second_took, short_lock_wait * 49 / 50);
  EXPECT_EQ(count_rows(p, "activities"), 0);
  ASSERT_TRUE(first->exec("Run", 1));  // the line and the connection serve again
  EXPECT_EQ(count_rows(p, "activities"), 1);
}

}  // namespace
}  // namespace storage
