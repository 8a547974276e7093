#include "storage/pool.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/lock_recorder_vfs.h"
#include "test_support/pool_tables.h"
#include "test_support/scratch_db.h"
#include "test_support/unwritable_file.h"

namespace storage {
namespace {

using test_support::count_rows;
using test_support::lay_out;
using test_support::schema;
using test_support::scratch_dir;
using test_support::write_file;

// `query` has no way to pass values, so a statement with a parameter is refused with a range error
// instead of running with the parameter unset as NULL. The connection must still come back.
TEST(Pool, QueryTakesNoParameters) {
  scratch_dir dir;
  pool p(dir.file("data.db"));
  auto list = p.query("SELECT ?");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().code, SQLITE_RANGE);
  EXPECT_EQ(p.state().idle.size(), 1u);
}

TEST(Pool, TakesTheNewestIdleConnectionFirst) {
  scratch_dir dir;
  pool p(dir.file("data.db"));
  // Both leases are held at once, which forces two different connections. Releasing the first
  // before taking the second would give the same one twice.
  auto a = p.acquire();
  auto b = p.acquire();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(a->id(), b->id());
  const std::uint64_t first_back = a->id();
  const std::uint64_t last_back = b->id();
  a->release();
  b->release();
  EXPECT_EQ(p.state().idle, (std::vector<std::uint64_t>{last_back, first_back}));

  auto c = p.acquire();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id(), last_back);
  EXPECT_EQ(p.state().idle, std::vector<std::uint64_t>{first_back});
  EXPECT_EQ(p.state().open, 2u);
}

// With four leased, the first two to return fill the idle places. The third finds them full and is
// closed, taking `open` from 4 to 3, and clearing the vector closes the fourth, leaving 2. The
// three leases already released do nothing when they are destroyed.
TEST(Pool, KeepsTwoIdleAndClosesTheRestAsTheyComeBack) {
  scratch_dir dir;
  pool p(dir.file("data.db"));
  std::vector<connection_lease> held;
  for (int i = 0; i < 4; ++i) {
    auto lease = p.acquire();
    ASSERT_TRUE(lease) << lease.error().message;
    held.push_back(std::move(*lease));
  }
  EXPECT_EQ(p.state().open, 4u);
  const std::uint64_t first = held[0].id();
  const std::uint64_t second = held[1].id();
  held[0].release();
  held[1].release();
  held[2].release();
  EXPECT_EQ(p.state().open, 3u);
  EXPECT_EQ(p.state().idle, (std::vector<std::uint64_t>{second, first}));
  held.clear();
  EXPECT_EQ(p.state().open, 2u);
  EXPECT_EQ(p.state().idle, (std::vector<std::uint64_t>{second, first}));
}

// Under a write-ahead log, a connection that closes tries to take the file for itself to fold
// the log in. A surplus connection cannot succeed while the idle ones hold the file, and its try
// would make every connection opening at that moment find the file busy and sleep.
TEST(Pool, ASurplusConnectionClosesWithoutTryingToTakeTheFile) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema + "PRAGMA journal_mode = WAL;");
  test_support::lock_recorder recorder;
  {
    pool p(path);
    std::vector<connection_lease> held;
    for (int i = 0; i < 3; ++i) {
      auto lease = p.acquire();
      ASSERT_TRUE(lease) << lease.error().message;
      held.push_back(std::move(*lease));
    }
    held[0].release();
    held[1].release();
    recorder.clear();
    held[2].release();
    EXPECT_EQ(p.state().open, 2u);
    EXPECT_EQ(recorder.exclusive_requests(), 0);
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
  }
  // The last connection of the pool still folds the log in as it closes, and removes it.
  EXPECT_GE(recorder.exclusive_requests(), 1);
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

TEST(PoolConcurrency, BurstOfConcurrentStatementsLeavesTwoOpen) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema + "INSERT INTO activities (name, points) VALUES ('Run', 1);");
  pool p(path);
  constexpr int threads = 8;
  std::latch holding(threads);
  std::latch go(1);
  std::vector<std::string> failures(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      auto list = p.query("SELECT * FROM activities");
      if (!list || !list->next()) {
        failures[i] = list ? "no row" : list.error().message;
      }
      holding.count_down();
      go.wait();
    });  // `list` is released as the thread ends
  }
  holding.wait();
  EXPECT_EQ(p.state().open, static_cast<std::size_t>(threads));
  EXPECT_TRUE(p.state().idle.empty());
  go.count_down();
  for (std::thread& w : workers) {
    w.join();
  }
  for (const std::string& f : failures) {
    EXPECT_EQ(f, "");
  }
  EXPECT_EQ(p.state().open, 2u);
  EXPECT_EQ(p.state().idle.size(), 2u);
}

// Opening a connection reads the schema, which waits for a lock held elsewhere as statements
// do: by the pool's rules, within the statement's time, giving up once the file has moved.
TEST(PoolConcurrency, ANewConnectionWaitsForTheSchemaByThePoolsRules) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema);  // rollback journal: an exclusive lock keeps readers out
  auto holder = open_connection(path);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(exec_script(holder->get(), "BEGIN EXCLUSIVE"));

  pool p(path);
  std::thread mover([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::filesystem::rename(path, dir.file("moved.db"));
  });
  const auto started = std::chrono::steady_clock::now();
  auto select = p.prepare("SELECT * FROM activities");
  const auto waited = std::chrono::steady_clock::now() - started;
  mover.join();
  ASSERT_FALSE(select);
  EXPECT_EQ(select.error().message, "database is locked");
  // SQLite's own waiting would have gone on for the whole five seconds.
  EXPECT_LT(waited, std::chrono::seconds(2));
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_EQ(p.state().open, 0u);  // the connection that failed to open left nothing
}

// A failed open must not be remembered: the same pool has to work as soon as the folder exists,
// without being built again.
TEST(Pool, MissingFolderCreatesNothingAndRecoversOnceItExists) {
  scratch_dir dir;
  const std::filesystem::path folder = dir.path() / "database";
  pool p((folder / "data.db").string());

  const std::string_view want = "unable to open database file: no such file or directory";
  auto prepared = p.prepare("SELECT * FROM activities");
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message, want);
  auto listed = p.query("SELECT * FROM activities");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message, want);
  EXPECT_EQ(p.state().open, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  std::filesystem::create_directory(folder);
  auto empty = p.prepare("SELECT * FROM activities");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "no such table: activities");
  EXPECT_TRUE(std::filesystem::exists(folder / "data.db"));
  // SQLite creates the file on opening but writes no page until something is stored, hence the
  // size of zero.
  EXPECT_EQ(std::filesystem::file_size(folder / "data.db"), 0u);
  // The connection itself opened well and only the statement failed, so it is kept.
  EXPECT_EQ(p.state().open, 1u);

  // The tables are added through another connection, and the pool's idle one must pick up the
  // changed schema. The table is empty, so `next()` is false at once while the status reports
  // success.
  lay_out((folder / "data.db").string(), schema);
  auto list = p.query("SELECT * FROM activities");
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_FALSE(list->next());
  EXPECT_TRUE(list->status());
}

TEST(Pool, FileThatIsNotADatabaseFailsEveryStatement) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  // These bytes do not begin with SQLite's file header, so the file is refused when it is first
  // read. The second round shows that the answer stays the same, and the size check that the file
  // was not overwritten.
  write_file(path, std::string(2048, 'x'));
  pool p(path);
  for (int i = 0; i < 2; ++i) {
    auto prepared = p.prepare("SELECT * FROM activities");
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message, "file is not a database");
  }
  EXPECT_EQ(std::filesystem::file_size(path), 2048u);
}

// The name of the one activity in the file the pool reads now; empty on a failure.
std::string activity_name(pool& p) {
  auto select = p.prepare("SELECT name FROM activities");
  if (!select) {
    return "";
  }
  std::string name;
  if (!select->query_row().scan(name)) {
    return "";
  }
  return name;
}

// Fills both idle places of the pool, with connections to the file at the path now.
void fill_idle(pool& p) {
  // Both leases are alive together, so the second cannot reuse the first one's connection. Both go
  // idle when the function returns.
  auto a = p.acquire();
  auto b = p.acquire();
  ASSERT_TRUE(a && b);
}

TEST(Pool, ConnectionsToAFileReplacedOrDeletedAreClosedAndTheStatementRunsOnANewOne) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema + "INSERT INTO activities (name, points) VALUES ('first file', 1);");
  pool p(path);
  fill_idle(p);
  ASSERT_EQ(activity_name(p), "first file");
  ASSERT_EQ(p.state().idle.size(), 2u);

  // Another file is renamed into place, as a deployment replaces a database.
  const std::string next = dir.file("next.db");
  lay_out(next, schema + "INSERT INTO activities (name, points) VALUES ('second file', 2);");
  // The idle connections still have the old file open under its new name and could read it without
  // an error. Only a check of what the path leads to now reveals that they are stale.
  ASSERT_EQ(std::rename(path.c_str(), dir.file("old.db").c_str()), 0);
  ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
  EXPECT_EQ(activity_name(p), "second file");
  // Both stale connections were closed rather than used; one new connection served.
  EXPECT_EQ(p.state().open, 1u);
  auto insert = p.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->exec("added", 3));
  // Counted outside the pool: the new file has its own row plus 'added', and the old file still
  // has one, so the write did not go through a stale connection.
  EXPECT_EQ(test_support::count_in(path, "activities"), 2);
  EXPECT_EQ(test_support::count_in(dir.file("old.db"), "activities"), 1);

  // Deleted: the statement opens a connection to the path, which has no tables now.
  ASSERT_TRUE(std::filesystem::remove(path));
  auto gone = p.prepare("SELECT name FROM activities");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "no such table: activities");
  EXPECT_EQ(p.state().open, 1u);
}

TEST(Pool, ReadOnlyConnectionsAreNotKeptSoTheFirstWriteAfterTheFileIsWritableWorks) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema + "INSERT INTO activities (name, points) VALUES ('Run', 1);");
  test_support::unwritable_file unwritable(path);
  // On a file that can still be written, the refusal expected below would not come, so the test is
  // skipped and not failed.
  if (!unwritable.made()) {
    GTEST_SKIP() << "this file system cannot make " << path << " unwritable";
  }
  pool p(path);
  // Preparing an insert only compiles it. SQLite refuses a read-only database when the statement
  // runs.
  auto insert = p.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
  ASSERT_TRUE(insert);
  auto refused = insert->exec("Swim", 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, SQLITE_READONLY);
  EXPECT_EQ(refused.error().message, "attempt to write a readonly database");
  // Reads work, on connections that SQLite opened read-only; none of them is kept.
  EXPECT_EQ(activity_name(p), "Run");
  fill_idle(p);
  // A kept read-only connection would go on refusing writes after the file became writable, so
  // both are closed on return and not even one stays idle.
  EXPECT_EQ(p.state().open, 0u);

  unwritable.restore();
  auto done = insert->exec("Swim", 2);
  EXPECT_TRUE(done) << done.error().message;
  EXPECT_EQ(count_rows(p, "activities"), 2);
  EXPECT_EQ(p.state().idle.size(), 1u);
}

TEST(Db, ProcessWideHandleOpensNothingUntilAStatementNeedsIt) {
  scratch_dir dir;
  const std::filesystem::path file = dir.path() / "data.db";
  // Only the path is set here. The zero open connections expected below also require that nothing
  // in this process has used the shared handle before.
  db.set_data_source(file.string());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(db.state().open, 0u);
  auto list = db.query("SELECT 1");
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_TRUE(std::filesystem::exists(file));
  list->release();
  // After the release the connection stays open and idle, ready for the next statement.
  EXPECT_EQ(db.state().open, 1u);
}

TEST(Db, WaitsTheServicesFiveSecondsForALockAsAnyPoolMadeWithoutABound) {
  EXPECT_EQ(db.lock_wait_limit(), std::chrono::milliseconds(5000));
  EXPECT_EQ(pool("data.db").lock_wait_limit(), std::chrono::milliseconds(5000));
}

}  // namespace
}  // namespace storage
