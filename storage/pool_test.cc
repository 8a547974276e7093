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

#include "test_support/scratch_db.h"
#include "test_support/unwritable_file.h"

namespace storage {
namespace {

using test_support::lay_out;
using test_support::scratch_dir;
using test_support::write_file;

// Rows as the tests read them back, in column order.
struct history_row {
  std::int64_t UID = 0;
  std::int64_t TID = 0;
  std::string Time;
  std::int64_t PointsGained = 0;
};
struct user_row {
  std::int64_t UID = 0;
  std::string Name;
  std::string Password;
  std::string Role;
};
struct activity_row {
  std::int64_t TID = 0;
  std::string Name;
  std::int64_t Points = 0;
};

const std::string schema =
    "CREATE TABLE activities (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, points INTEGER);"
    "CREATE TABLE history (uid INTEGER, taskid INTEGER, time TEXT, pointsGained INTEGER);"
    "CREATE TABLE users (name TEXT, password TEXT, uid INTEGER, role TEXT);";

std::int64_t count_rows(pool& p, std::string_view table) {
  auto stmt = p.prepare("SELECT count(*) FROM " + std::string(table));
  if (!stmt) {
    ADD_FAILURE() << stmt.error().message;
    return -1;
  }
  std::int64_t n = -1;
  auto scanned = stmt->query_row().scan(n);
  EXPECT_TRUE(scanned) << scanned.error().message;
  return n;
}

TEST(Statement, ExecBindsInOrderAndQueryRowScansItBack) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema);
  pool p(path);

  auto insert = p.prepare("INSERT INTO history (uid, taskid, time, pointsGained) VALUES (?,?,?,?)");
  ASSERT_TRUE(insert) << insert.error().message;
  const std::string time = "2024-03-01 18:30";
  auto done = insert->exec(std::int64_t{7}, std::int64_t{3}, time, std::int64_t{-15});
  ASSERT_TRUE(done) << done.error().message;
  done = insert->exec(std::int64_t{8}, 4, std::string_view(""), INT64_MAX);
  ASSERT_TRUE(done) << done.error().message;

  auto select = p.prepare("SELECT * FROM history WHERE uid=?");
  ASSERT_TRUE(select);
  history_row row;
  auto scanned =
      select->query_row(std::int64_t{7}).scan(row.UID, row.TID, row.Time, row.PointsGained);
  ASSERT_TRUE(scanned) << scanned.error().message;
  EXPECT_EQ(row.UID, 7);
  EXPECT_EQ(row.TID, 3);
  EXPECT_EQ(row.Time, "2024-03-01 18:30");
  EXPECT_EQ(row.PointsGained, -15);

  // The empty text went in as text, not as NULL, so it scans.
  history_row second;
  scanned = select->query_row(std::int64_t{8})
                .scan(second.UID, second.TID, second.Time, second.PointsGained);
  ASSERT_TRUE(scanned) << scanned.error().message;
  EXPECT_EQ(second.Time, "");
  EXPECT_EQ(second.PointsGained, INT64_MAX);
  auto kind = p.prepare("SELECT typeof(time) FROM history WHERE uid=8");
  ASSERT_TRUE(kind);
  std::string type;
  ASSERT_TRUE(kind->query_row().scan(type));
  EXPECT_EQ(type, "text");

  // One connection served all of it, one statement at a time.
  EXPECT_EQ(p.state().open, 1u);
  EXPECT_EQ(p.state().idle, std::vector<std::uint64_t>{1});
}

TEST(Statement, FailuresAreSQLitesMessageAndWriteNothing) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema + "INSERT INTO activities (name, points) VALUES ('Run', 10);");
  pool p(path);

  auto missing_table = p.prepare("SELECT * FROM x");
  ASSERT_FALSE(missing_table);
  EXPECT_EQ(missing_table.error().message, "no such table: x");

  auto missing_column = p.prepare("INSERT INTO activities (name, pts) VALUES (?,?)");
  ASSERT_FALSE(missing_column);
  EXPECT_EQ(missing_column.error().message, "table activities has no column named pts");

  auto insert = p.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
  ASSERT_TRUE(insert);
  struct test_case {
    const char* name;
    db_result<void> outcome;
    int code;
    std::string_view message;
  };
  const test_case cases[] = {
      {"constraint", insert->exec("Run", 5), SQLITE_CONSTRAINT,
       "UNIQUE constraint failed: activities.name"},
      {"too few values", insert->exec("Read"), SQLITE_RANGE,
       "the statement takes 2 parameters, 1 were given"},
      {"too many values", insert->exec("Read", 1, 2), SQLITE_RANGE,
       "the statement takes 2 parameters, 3 were given"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.outcome);
    EXPECT_EQ(c.outcome.error().code, c.code);
    EXPECT_EQ(c.outcome.error().message, c.message);
  }
  EXPECT_EQ(count_rows(p, "activities"), 1);
  // A failed statement left no lock behind: a write still goes through.
  ASSERT_TRUE(insert->exec("Read", 5));
  EXPECT_EQ(count_rows(p, "activities"), 2);
}

TEST(SingleRow, ScanReportsEachFailureAndGivesTheConnectionBack) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema + "INSERT INTO users VALUES ('ann', 'pw', 1, 'admin');");
  pool p(path);

  auto by_name = p.prepare("SELECT * FROM users WHERE name=?");
  auto overflow = p.prepare("SELECT abs(?)");
  ASSERT_TRUE(by_name);
  ASSERT_TRUE(overflow);
  user_row user;
  std::int64_t n = 0;
  struct test_case {
    const char* name;
    db_result<void> outcome;
    int code;
  };
  const test_case cases[] = {
      {"no row", by_name->query_row("bob").scan(user.Name, user.Password, user.UID, user.Role),
       no_row_code},
      {"fewer fields than columns", by_name->query_row("ann").scan(user.Name, user.Password),
       column_count_code},
      {"value that does not convert",
       by_name->query_row("ann").scan(user.Name, user.UID, user.Password, user.Role),
       conversion_code},
      {"query that fails while running", overflow->query_row(INT64_MIN).scan(n), SQLITE_ERROR},
      {"wrong number of values", by_name->query_row().scan(user.Name), SQLITE_RANGE},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.outcome);
    EXPECT_EQ(c.outcome.error().code, c.code) << c.outcome.error().message;
  }
  EXPECT_EQ(cases[3].outcome.error().message, "integer overflow");
  EXPECT_EQ(p.state().open, 1u);
  EXPECT_EQ(p.state().idle.size(), 1u);

  auto row = by_name->query_row("ann");
  EXPECT_TRUE(p.state().idle.empty());  // held from the query until the scan
  ASSERT_TRUE(row.scan(user.Name, user.Password, user.UID, user.Role));
  EXPECT_EQ(user.UID, 1);
  EXPECT_EQ(user.Role, "admin");
  EXPECT_EQ(p.state().idle.size(), 1u);
  auto again = row.scan(user.Name, user.Password, user.UID, user.Role);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, misuse_code);

  {
    auto unscanned = by_name->query_row("ann");
    EXPECT_TRUE(p.state().idle.empty());
  }
  EXPECT_EQ(p.state().idle.size(), 1u);
}

TEST(Rows, ReadsEveryRowAndReleasesAtTheEnd) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema + std::string("INSERT INTO activities (name, points) VALUES "
                                     "('Run', 10), ('Read', 5), ('Swim', 0);"));
  pool p(path);

  auto list = p.query("SELECT * FROM activities ORDER BY id");
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_TRUE(p.state().idle.empty());
  std::vector<activity_row> out;
  while (list->next()) {
    activity_row t;
    ASSERT_TRUE(list->scan(t.TID, t.Name, t.Points));
    out.push_back(t);
  }
  ASSERT_TRUE(list->status());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].Name, "Run");
  EXPECT_EQ(out[1].TID, 2);
  EXPECT_EQ(out[2].Points, 0);
  EXPECT_EQ(p.state().idle.size(), 1u);  // given back when next() reached the end

  activity_row t;
  auto late = list->scan(t.TID, t.Name, t.Points);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, misuse_code);
  EXPECT_FALSE(list->next());
  list->release();
  list->release();
  EXPECT_EQ(p.state().open, 1u);
  EXPECT_EQ(p.state().idle.size(), 1u);
}

TEST(Rows, KeepsTheFailureThatEndedTheList) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (-1), (-9223372036854775808);");
  pool p(path);

  auto list = p.query("SELECT abs(v) FROM t ORDER BY rowid");
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->next());
  std::int64_t v = 0;
  ASSERT_TRUE(list->scan(v));
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(list->next());
  auto status = list->status();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "integer overflow");
  EXPECT_EQ(p.state().idle.size(), 1u);
}

TEST(Rows, ScanWithTheWrongShapeFailsWithoutEndingTheList) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path,
          "CREATE TABLE activities (id INTEGER PRIMARY KEY, name TEXT, points INTEGER, extra);"
          "INSERT INTO activities VALUES (1, 'Run', 10, NULL);");
  pool p(path);
  auto list = p.query("SELECT * FROM activities");
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->next());
  activity_row t;
  auto scanned = list->scan(t.TID, t.Name, t.Points);
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().code, column_count_code);
  EXPECT_EQ(t.TID, 0);
  list->release();
  EXPECT_EQ(p.state().idle.size(), 1u);
  EXPECT_FALSE(list->next());
}

TEST(Rows, MovingKeepsTheConnectionWithTheNewOwner) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (5);");
  pool p(path);
  auto first = p.query("SELECT v FROM t");
  ASSERT_TRUE(first);
  rows moved = std::move(*first);
  first->release();  // the moved-from one holds nothing
  EXPECT_TRUE(p.state().idle.empty());
  ASSERT_TRUE(moved.next());
  std::int64_t v = 0;
  ASSERT_TRUE(moved.scan(v));
  EXPECT_EQ(v, 5);

  auto other = p.query("SELECT v + 1 FROM t");
  ASSERT_TRUE(other);
  EXPECT_EQ(p.state().open, 2u);
  moved = std::move(*other);  // gives back the connection `moved` held
  EXPECT_EQ(p.state().idle.size(), 1u);
  ASSERT_TRUE(moved.next());
  ASSERT_TRUE(moved.scan(v));
  EXPECT_EQ(v, 6);
}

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

// A lock held by a connection outside the pool: queued writers each fail about five seconds after
// their own start, the queue and SQLite's lock counted together, not five seconds after the
// writer before them gave up; nothing is written.
TEST(PoolConcurrency, QueuedWritersFailFiveSecondsAfterTheirStartWhenTheLockIsHeldElsewhere) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, "PRAGMA journal_mode = WAL;" + schema);
  pool p(path);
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
    EXPECT_GE(waited[i], std::chrono::milliseconds(4900));
    EXPECT_LT(waited[i], std::chrono::milliseconds(7500)) << "the queue's wait was not counted";
  }
  ASSERT_TRUE(exec_script(holder->get(), "ROLLBACK"));
  EXPECT_EQ(count_rows(p, "activities"), 0);
  ASSERT_TRUE(inserts[0].exec("Run", 1));  // the queue and the lock are free again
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

// A lock held elsewhere stalls only the writers that wait for it: the writer whose turn it is
// does not wait on behalf of the one queued behind it, which waits on its own thread, within its
// own time.
TEST(PoolConcurrency, AWriterDoesNotWaitForALockOnBehalfOfTheWriterBehindIt) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, "PRAGMA journal_mode = WAL;" + schema);
  pool p(path);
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
    std::this_thread::sleep_for(std::chrono::seconds(1));  // behind the first in the line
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
  EXPECT_LT(first_took, std::chrono::milliseconds(5600)) << "it waited for the second one too";
  EXPECT_GE(second_took, std::chrono::milliseconds(4900));
  EXPECT_EQ(count_rows(p, "activities"), 0);
  ASSERT_TRUE(first->exec("Run", 1));  // the line and the connection serve again
  EXPECT_EQ(count_rows(p, "activities"), 1);
}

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
  EXPECT_EQ(std::filesystem::file_size(folder / "data.db"), 0u);
  EXPECT_EQ(p.state().open, 1u);

  lay_out((folder / "data.db").string(), schema);
  auto list = p.query("SELECT * FROM activities");
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_FALSE(list->next());
  EXPECT_TRUE(list->status());
}

TEST(Pool, FileThatIsNotADatabaseFailsEveryStatement) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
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
  ASSERT_EQ(std::rename(path.c_str(), dir.file("old.db").c_str()), 0);
  ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
  EXPECT_EQ(activity_name(p), "second file");
  // Both stale connections were closed rather than used; one new connection served.
  EXPECT_EQ(p.state().open, 1u);
  auto insert = p.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->exec("added", 3));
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
  if (!unwritable.made()) {
    GTEST_SKIP() << "this file system cannot make " << path << " unwritable";
  }
  pool p(path);
  auto insert = p.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
  ASSERT_TRUE(insert);
  auto refused = insert->exec("Swim", 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, SQLITE_READONLY);
  EXPECT_EQ(refused.error().message, "attempt to write a readonly database");
  // Reads work, on connections that SQLite opened read-only; none of them is kept.
  EXPECT_EQ(activity_name(p), "Run");
  fill_idle(p);
  EXPECT_EQ(p.state().open, 0u);

  unwritable.restore();
  auto done = insert->exec("Swim", 2);
  EXPECT_TRUE(done) << done.error().message;
  EXPECT_EQ(count_rows(p, "activities"), 2);
  EXPECT_EQ(p.state().idle.size(), 1u);
}

TEST(Statement, IsPreparedAgainOnAnotherConnection) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema);
  pool p(path);
  auto insert = p.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
  ASSERT_TRUE(insert);
  {
    auto busy = p.acquire();  // the connection it was prepared on is taken
    ASSERT_TRUE(busy);
    auto done = insert->exec("Run", 1);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(p.state().open, 2u);
  }
  ASSERT_TRUE(insert->exec("Read", 2));  // on the first connection again, the newest idle
  EXPECT_EQ(count_rows(p, "activities"), 2);
}

TEST(Statement, OutlivesTheConnectionItWasPreparedOn) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema);
  pool p(path);
  auto insert = p.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
  ASSERT_TRUE(insert);
  {
    auto one = p.acquire();
    auto two = p.acquire();
    auto three = p.acquire();
    ASSERT_TRUE(one && two && three);
    two->release();
    three->release();
    // `one`, on which the statement was prepared, comes back to a full pool and is closed.
  }
  EXPECT_EQ(p.state().open, 2u);
  auto done = insert->exec("Run", 1);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(count_rows(p, "activities"), 1);
}

TEST(Statement, RunsFromItsConnectionsCacheAndLeavesNothingRunningThere) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, schema + "INSERT INTO activities (name, points) VALUES ('Run', 1), ('Swim', 2);");
  pool p(path);
  auto insert = p.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
  ASSERT_TRUE(insert);
  for (const char* name : {"Read", "Walk", "Cook"}) {
    ASSERT_TRUE(insert->exec(name, 3));
  }
  auto select = p.prepare("SELECT name FROM activities WHERE points = ?");
  ASSERT_TRUE(select);
  {
    auto unscanned = select->query_row(3);  // given back without a scan
  }
  auto list = p.query("SELECT * FROM activities");
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->next());
  list->release();  // in the middle of the rows

  ASSERT_EQ(p.state().open, 1u);
  auto lease = p.acquire();
  ASSERT_TRUE(lease);
  const test_support::statements_count on = test_support::statements_on(lease->handle());
  EXPECT_EQ(on.all, 3);  // one of each text, however often it ran
  EXPECT_EQ(on.running, 0);
  lease->release();
  // Nothing holds a lock: another connection may write at once.
  auto other = open_connection(path);
  ASSERT_TRUE(other);
  EXPECT_TRUE(exec_script(other->get(), "BEGIN IMMEDIATE; DELETE FROM activities; COMMIT;"));
  EXPECT_EQ(count_rows(p, "activities"), 0);
}

TEST(Statement, ReleasedStatementRefusesToRun) {
  scratch_dir dir;
  pool p(dir.file("data.db"));
  auto stmt = p.prepare("SELECT 1");
  ASSERT_TRUE(stmt);
  stmt->release();
  stmt->release();
  auto done = stmt->exec();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, misuse_code);
  std::int64_t v = 0;
  auto row = stmt->query_row().scan(v);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().code, misuse_code);
}

TEST(Db, ProcessWideHandleOpensNothingUntilAStatementNeedsIt) {
  scratch_dir dir;
  const std::filesystem::path file = dir.path() / "data.db";
  db.set_data_source(file.string());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(db.state().open, 0u);
  auto list = db.query("SELECT 1");
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_TRUE(std::filesystem::exists(file));
  list->release();
  EXPECT_EQ(db.state().open, 1u);
}

}  // namespace
}  // namespace storage
