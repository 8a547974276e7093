// Faults and load against the built service: concurrent writers, a kill in the middle of writes,
// a database locked by another process, a database file replaced, deleted or unwritable while the
// service runs, a database folder that appears while the service runs,
// and thousands of idle or slow clients beside one that must still be served. Loopback only, and
// each test bounded to a few seconds beyond the busy time-out it must wait out.

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/http_client.h"
#include "test_support/service.h"
#include "test_support/unwritable_file.h"
#include "test_support/workdir.h"

namespace {

namespace ts = test_support;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// The two journal modes a deployment may give its file: the project's schema chooses WAL, and a
// file made elsewhere keeps SQLite's default rollback journal, in which readers and writers
// block each other.
struct journal_case {
  const char* name;
  const char* pragma;
  bool reads_pass_a_writer;  // whether a read goes on while another process holds the write lock
};
constexpr journal_case journals[] = {
    {"wal", "PRAGMA journal_mode = WAL;", true},
    {"rollback journal", "PRAGMA journal_mode = DELETE;", false},
};

std::string project_schema() {
  std::ifstream in(std::filesystem::path(SCOREKEEPER_SOURCE_DIR) / "db_tool/schema.sql");
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void make_database(const ts::workdir& dir, const journal_case& journal) {
  dir.sql(project_schema() + journal.pragma +
          "INSERT INTO users (name, password, role) VALUES ('ann', 'secret', 'admin');"
          "INSERT INTO activities (name, points) VALUES ('Run', 10), ('Read', 5);");
}

// One completion whose time text names its writer and number, so each row says who sent it.
std::string completion(int writer, int n) {
  return R"({"uid": )" + std::to_string(writer) + R"(, "tid": )" + std::to_string(n) +
         R"(, "time": "w)" + std::to_string(writer) + "-" + std::to_string(n) +
         R"(", "pointsGained": 1})";
}
std::string row_of(int writer, int n) {
  return std::to_string(writer) + "|" + std::to_string(n) + "|w" + std::to_string(writer) + "-" +
         std::to_string(n);
}

std::string post_request(std::string_view path, std::string_view body) {
  return "POST " + std::string(path) +
         " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}
constexpr std::string_view get_tasks_request = "GET /getTasks HTTP/1.1\r\nHost: localhost\r\n\r\n";

// The history rows as "uid|taskid|time", the fixture's and the locker's excluded.
std::multiset<std::string> history_rows(const std::filesystem::path& db) {
  std::multiset<std::string> rows;
  std::istringstream lines(ts::query_sql(db, "SELECT uid, taskid, time FROM history"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) {
      rows.insert(line);
    }
  }
  return rows;
}

// A field of /proc/PID/status ("VmRSS" in KiB, "Threads"); -1 when it cannot be read.
long proc_status(pid_t pid, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// Many clients write at once, each on its own kept-alive connection: every completion answered
// 200 is exactly one row afterwards, every other answer is 304 with no row, and no row exists
// that no client was told about.
TEST(WritersConcurrency, EveryAcknowledgedCompletionIsOneRowAndNoOtherRowExists) {
  constexpr int writers = 32;
  constexpr int per_writer = 15;
  for (const journal_case& journal : journals) {
    SCOPED_TRACE(journal.name);
    ts::workdir dir;
    make_database(dir, journal);
    ts::service svc(dir);

    std::vector<std::vector<int>> statuses(writers);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
      threads.emplace_back([w, &statuses] {
        ts::connection c;
        for (int n = 0; n < per_writer; ++n) {
          if (!c.send(post_request("/completeTask", completion(w, n)))) {
            statuses[w].push_back(-1);
            continue;
          }
          statuses[w].push_back(c.read_reply().status);
        }
      });
    }
    for (std::thread& t : threads) {
      t.join();
    }

    std::multiset<std::string> acknowledged;
    int answered_304 = 0;
    for (int w = 0; w < writers; ++w) {
      ASSERT_EQ(statuses[w].size(), static_cast<std::size_t>(per_writer));
      for (int n = 0; n < per_writer; ++n) {
        const int status = statuses[w][n];
        EXPECT_TRUE(status == 200 || status == 304) << "writer " << w << " got " << status;
        if (status == 200) {
          acknowledged.insert(row_of(w, n));
        } else if (status == 304) {
          ++answered_304;
        }
      }
    }
    EXPECT_EQ(history_rows(dir.db_path()), acknowledged);
    std::cout << "[ figures  ] " << journal.name << ": " << acknowledged.size() << " of "
              << writers * per_writer << " concurrent completions acknowledged, " << answered_304
              << " answered 304\n";
  }
}

// SIGKILL while writers are busy: the file passes SQLite's integrity check and holds every row
// whose reply the client received; a new service reads it.
TEST(KilledWhileWriting, FileStaysIntactAndKeepsEveryAcknowledgedRow) {
  // Not a concurrency test: the writers keep writes in flight; the subject is the file.
  constexpr int writers = 8;
  for (const journal_case& journal : journals) {
    SCOPED_TRACE(journal.name);
    ts::workdir dir;
    make_database(dir, journal);
    std::multiset<std::string> acknowledged;
    std::mutex acknowledged_mutex;  // guards `acknowledged`
    {
      ts::service svc(dir);
      std::atomic<bool> stop = false;
      std::vector<std::thread> threads;
      for (int w = 0; w < writers; ++w) {
        threads.emplace_back([w, &stop, &acknowledged, &acknowledged_mutex] {
          ts::connection c(3s);
          for (int n = 0; !stop; ++n) {
            if (!c.send(post_request("/completeTask", completion(w, n))) ||
                c.read_reply().status != 200) {
              return;  // the service is gone
            }
            std::scoped_lock lock(acknowledged_mutex);
            acknowledged.insert(row_of(w, n));
          }
        });
      }
      std::this_thread::sleep_for(400ms);
      svc.kill_now();
      stop = true;
      for (std::thread& t : threads) {
        t.join();
      }
    }
    ASSERT_FALSE(acknowledged.empty()) << "no write was acknowledged before the kill";
    // A rollback journal left by the kill is hot: the first connection that may write rolls it
    // back, as the next service would. The read-only queries below could not.
    ASSERT_EQ(ts::run_sql(dir.db_path(), "SELECT count(*) FROM history"), "");
    EXPECT_EQ(ts::query_sql(dir.db_path(), "PRAGMA integrity_check"), "ok\n");
    const std::multiset<std::string> rows = history_rows(dir.db_path());
    for (const std::string& row : acknowledged) {
      EXPECT_EQ(rows.count(row), 1u) << "acknowledged row " << row << " is missing or doubled";
    }
    std::cout << "[ figures  ] " << journal.name << ": " << acknowledged.size()
              << " acknowledged before SIGKILL, " << rows.size() << " rows afterwards\n";

    ts::service again(dir);
    EXPECT_EQ(ts::get("/getHistory").status, 200);
  }
}

// Another process holds the write lock: an insert waits out the busy time-out and answers 304
// with nothing written; a read passes the writer in WAL mode and fails with 500 after the same
// wait under a rollback journal. Once the lock goes, both work again without a restart.
TEST(LockedDatabase, InsertsAnswer304AfterTheBusyTimeoutAndEverythingWorksOnceTheLockGoes) {
  // Not a concurrency test: the requests wait on threads of their own while the lock is held.
  for (const journal_case& journal : journals) {
    SCOPED_TRACE(journal.name);
    ts::workdir dir;
    make_database(dir, journal);
    ts::service svc(dir);
    ASSERT_EQ(ts::get("/getHistory").status, 200);  // the service has its connection open

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(dir.db_path().c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> locker(raw, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(locker.get(),
                           "BEGIN EXCLUSIVE; INSERT INTO history VALUES (9, 9, 'locker', 9);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(locker.get());

    const auto started = clock_type::now();
    auto insert = std::async(std::launch::async, [] {
      ts::connection c(15s);
      (void)c.send(post_request("/completeTask", completion(1, 1)));
      ts::reply r = c.read_reply();
      return std::pair(r, clock_type::now());
    });
    auto read = std::async(std::launch::async, [] {
      ts::connection c(15s);
      (void)c.send("GET /getHistory HTTP/1.1\r\nHost: localhost\r\n\r\n");
      return c.read_reply();
    });
    const auto [inserted, insert_done] = insert.get();
    const ts::reply listed = read.get();
    EXPECT_EQ(inserted.status, 304);
    EXPECT_EQ(inserted.body, "");
    EXPECT_GE(insert_done - started, 4500ms) << "the insert did not wait for the busy time-out";
    if (journal.reads_pass_a_writer) {
      EXPECT_EQ(listed.status, 200);
      EXPECT_EQ(listed.body.find("locker"), std::string::npos) << "an uncommitted row was read";
    } else {
      EXPECT_EQ(listed.status, 500);
      EXPECT_EQ(listed.body, "");
    }

    ASSERT_EQ(sqlite3_exec(locker.get(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    locker.reset();
    EXPECT_EQ(ts::post("/completeTask", completion(1, 2)).status, 200);
    const ts::reply after = ts::get("/getHistory");
    EXPECT_EQ(after.status, 200);
    EXPECT_NE(after.body.find("\"w1-2\""), std::string::npos) << after.body;
    EXPECT_EQ(history_rows(dir.db_path()), std::multiset<std::string>{row_of(1, 2)});
  }
}

// SQLite's exclusive lock on a database file, held by this test while it lives, so that no write
// of the service is half done while the test moves files.
class exclusive_lock {
 public:
  explicit exclusive_lock(const std::filesystem::path& db) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    conn_.reset(raw);
    // Long: under a rollback journal this lock must wait for a moment without readers, and the
    // writers keep reading; SQLite's waiting is not fair.
    sqlite3_busy_timeout(raw, 60000);
    EXPECT_EQ(sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw);
  }
  ~exclusive_lock() { (void)sqlite3_exec(conn_.get(), "ROLLBACK", nullptr, nullptr, nullptr); }

 private:
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> conn_{nullptr, &sqlite3_close};
};

// A database file together with its WAL and shared-memory files, as SQLite names them.
void for_each_part(const std::filesystem::path& db,
                   const std::function<void(const std::filesystem::path&, const char*)>& fn) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path part = db.string() + suffix;
    if (std::filesystem::exists(part)) {
      fn(part, suffix);
    }
  }
}

// A copy of a database part; the shared-memory index is rebuilt by whoever opens the copy.
void copy_unless_shm(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::string_view suffix) {
  if (suffix != "-shm") {
    std::filesystem::copy_file(from, to);
  }
}

// One completion as a writer saw it, with the clock around it.
struct timed_write {
  std::string row;
  int status = 0;
  clock_type::time_point sent, answered;
};

// Writers keep completing while the database file is renamed away and another renamed into
// place, and later while that one is deleted. Every 200 must be a row of the file that was at the
// path when it was written: one answered before the swap is in the first file, one sent after the
// swap and answered before the delete in the second, and none sent after the delete is a 200 (the
// path then holds no tables). Nothing acknowledged is lost or doubled, and writes go on after the
// swap without a restart.
TEST(ReplacedDatabase, EveryAcknowledgedWriteIsARowOfTheFileAtThePathWhenItWasWritten) {
  // Not a concurrency test: the writers keep writes in flight; the subject is the files.
  constexpr int writers = 8;
  for (const journal_case& journal : journals) {
    SCOPED_TRACE(journal.name);
    ts::workdir dir;
    make_database(dir, journal);
    const std::filesystem::path path = dir.db_path();
    const std::filesystem::path first = dir.root() / "database" / "first.db";
    const std::filesystem::path next = dir.root() / "next.db";
    // Copies of each file taken while the test held its lock, for the check below: what was in
    // a file while it was at the path.
    const std::filesystem::path first_copy = dir.root() / "first-copy.db";
    const std::filesystem::path next_copy = dir.root() / "next-copy.db";
    ASSERT_EQ(ts::run_sql(next, project_schema() + journal.pragma), "");
    ts::service svc(dir);

    std::atomic<bool> stop = false;
    std::vector<std::vector<timed_write>> seen(writers);
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
      threads.emplace_back([w, &stop, &seen] {
        ts::connection c(15s);
        for (int n = 0; !stop; ++n) {
          timed_write write{row_of(w, n), -1, clock_type::now(), {}};
          if (c.send(post_request("/completeTask", completion(w, n)))) {
            write.status = c.read_reply().status;
          }
          write.answered = clock_type::now();
          seen[w].push_back(write);
          if (write.status < 0) {
            return;
          }
        }
      });
    }
    std::this_thread::sleep_for(300ms);
    clock_type::time_point swap_start, swap_end, delete_start, delete_end;
    {
      exclusive_lock lock(path);
      swap_start = clock_type::now();
      // The parts are moved one after another, so for a moment the path has no database but
      // still its WAL; a connection opened then makes an empty file there, and SQLite deletes a
      // WAL beside an empty database. With the WAL copied into the file first (no writer can
      // commit while the lock is held; readers can, since the lock leaves them alone in WAL
      // mode), that deletion takes nothing anyone acknowledged.
      if (journal.reads_pass_a_writer) {
        // A passive checkpoint never waits: one the service runs at that moment makes it busy.
        // No early return here: the writers' threads must still be joined.
        std::string error = "not run";
        for (int tries = 0; tries < 200 && !error.empty(); ++tries) {
          error = ts::run_sql(path, "PRAGMA wal_checkpoint(PASSIVE);");
          if (!error.empty()) {
            std::this_thread::sleep_for(10ms);
          }
        }
        EXPECT_EQ(error, "");
      }
      for_each_part(path, [&](const std::filesystem::path& part, const char* suffix) {
        std::filesystem::rename(part, first.string() + suffix);
        copy_unless_shm(first.string() + suffix, first_copy.string() + suffix, suffix);
      });
      std::filesystem::rename(next, path);
      swap_end = clock_type::now();
    }
    std::this_thread::sleep_for(500ms);
    {
      exclusive_lock lock(path);
      delete_start = clock_type::now();
      for_each_part(path, [&](const std::filesystem::path& part, const char* suffix) {
        copy_unless_shm(part, next_copy.string() + suffix, suffix);
        std::filesystem::remove(part);
      });
      delete_end = clock_type::now();
    }
    std::this_thread::sleep_for(300ms);
    stop = true;
    for (std::thread& t : threads) {
      t.join();
    }

    const std::multiset<std::string> in_first = history_rows(first_copy);
    const std::multiset<std::string> in_next = history_rows(next_copy);
    int acknowledged = 0, after_swap = 0, answered_304 = 0, misplaced = 0;
    std::string examples;
    for (const std::vector<timed_write>& list : seen) {
      for (const timed_write& write : list) {
        EXPECT_TRUE(write.status == 200 || write.status == 304)
            << write.row << ": " << write.status;
        if (write.status == 304) {
          ++answered_304;
        }
        if (write.status != 200) {
          continue;
        }
        ++acknowledged;
        const std::size_t a = in_first.count(write.row), b = in_next.count(write.row);
        bool right = a + b == 1;
        if (write.answered < swap_start) {
          right = right && a == 1;
        } else if (write.sent > swap_end && write.answered < delete_start) {
          right = right && b == 1;
          ++after_swap;
        } else if (write.sent > delete_end) {
          right = false;  // no file with the table was at the path
        }
        if (!right) {
          ++misplaced;
          if (misplaced <= 5) {
            examples += " " + write.row + " (first file " + std::to_string(a) + ", second " +
                        std::to_string(b) + ")";
          }
        }
      }
    }
    EXPECT_EQ(misplaced, 0) << "acknowledged writes not in the file at the path:" << examples;
    EXPECT_GT(after_swap, 0) << "no write succeeded on the file renamed into place";
    std::cout << "[ figures  ] " << journal.name << ": " << acknowledged << " acknowledged, "
              << after_swap << " of them into the replacing file, " << misplaced
              << " not in the file at the path when written, " << answered_304 << " answered 304\n";
  }
}

// The database file cannot be written when the service starts (connections fall back to reading
// only), and then can again: reads work meanwhile, writes answer 304, and the first write after
// the file became writable is 200, as is every one after it.
TEST(UnwritableDatabase, TheFirstWriteAfterTheFileBecomesWritableSucceeds) {
  // Not a concurrency test: the reads at once only bring several read-only connections back.
  for (const journal_case& journal : journals) {
    SCOPED_TRACE(journal.name);
    ts::workdir dir;
    make_database(dir, journal);
    ts::unwritable_file unwritable(dir.db_path());
    if (!unwritable.made()) {
      GTEST_SKIP() << "this file system cannot make the database unwritable";
    }
    ts::service svc(dir);
    EXPECT_EQ(ts::post("/completeTask", completion(1, 0)).status, 304);
    // Several reads at once, so that several read-only connections come back to the pool.
    std::vector<std::future<int>> reads;
    for (int i = 0; i < 4; ++i) {
      reads.push_back(std::async(std::launch::async, [] { return ts::get("/getTasks").status; }));
    }
    for (std::future<int>& r : reads) {
      EXPECT_EQ(r.get(), 200);
    }
    EXPECT_EQ(ts::post("/completeTask", completion(1, 1)).status, 304);

    unwritable.restore();
    std::multiset<std::string> written;
    int refused = 0;
    for (int n = 2; n < 7; ++n) {
      const int status = ts::post("/completeTask", completion(1, n)).status;
      EXPECT_EQ(status, 200) << "write " << n - 1 << " after the file became writable";
      if (status == 200) {
        written.insert(row_of(1, n));
      } else {
        ++refused;
      }
    }
    EXPECT_EQ(history_rows(dir.db_path()), written);
    std::cout << "[ figures  ] " << journal.name << ": " << refused
              << " of 5 writes answered 304 after the file became writable\n";
  }
}

// Without the database folder every statement fails and nothing is created; once the folder and
// the file exist, the same service answers as usual.
TEST(MissingDatabaseFolder, FailsWithoutCreatingAnythingAndRecoversWithoutRestart) {
  ts::workdir dir({.database_folder = false});
  ts::service svc(dir);
  EXPECT_EQ(ts::get("/getTasks").status, 500);
  EXPECT_EQ(ts::get("/getHistory").status, 500);
  EXPECT_EQ(ts::post("/completeTask", completion(1, 1)).status, 304);
  EXPECT_EQ(ts::post("/addTask", R"({"name": "Swim", "points": 3})").status, 304);
  EXPECT_EQ(ts::post("/login", R"({"name": "ann", "password": "secret"})").status, 500);
  EXPECT_FALSE(std::filesystem::exists(dir.root() / "database"));

  std::filesystem::create_directory(dir.root() / "database");
  make_database(dir, journals[0]);
  EXPECT_EQ(ts::get("/getTasks").status, 200);
  EXPECT_EQ(ts::post("/completeTask", completion(1, 1)).status, 200);
  EXPECT_EQ(ts::post("/login", R"({"name": "ann", "password": "secret"})").status, 200);
  EXPECT_EQ(history_rows(dir.db_path()), std::multiset<std::string>{row_of(1, 1)});
}

// Thousands of kept-alive connections sit idle after one request each, and a few clients
// trickle their request head one byte at a time; a fresh client is still answered at once, the
// slow ones are answered when their head is complete, and the idle ones still serve.
TEST(IdleAndSlowClients, DoNotStopOthersFromBeingServed) {
  // Not a concurrency test: it measures time and memory, which ThreadSanitizer would distort.
  std::size_t idle_count = 2000;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Both ends live on this machine: the service inherits the raised limit.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2 * idle_count + 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < idle_count + 256) {
    idle_count = limit.rlim_cur - 256;
    std::cout << "[ note     ] descriptor limit " << limit.rlim_cur << ": " << idle_count
              << " idle connections\n";
  }

  ts::workdir dir;
  make_database(dir, journals[0]);
  ts::service svc(dir);
  const long rss_start = proc_status(svc.pid(), "VmRSS");

  std::vector<std::unique_ptr<ts::connection>> idle;
  for (std::size_t i = 0; i < idle_count; ++i) {
    auto c = std::make_unique<ts::connection>(5s);
    ASSERT_TRUE(c->connected()) << "connection " << i;
    ASSERT_TRUE(c->send(get_tasks_request));
    ASSERT_EQ(c->read_reply().status, 200) << "connection " << i;
    idle.push_back(std::move(c));
  }

  constexpr int slow_clients = 16;
  const std::string slow_request = "GET /getHistory HTTP/1.1\r\nHost: localhost\r\n\r\n";
  std::vector<std::future<int>> slow;
  for (int i = 0; i < slow_clients; ++i) {
    slow.push_back(std::async(std::launch::async, [&slow_request] {
      ts::connection c(10s);
      for (char byte : slow_request) {
        if (!c.send(std::string_view(&byte, 1))) {
          return -1;
        }
        std::this_thread::sleep_for(20ms);
      }
      return c.read_reply().status;
    }));
  }
  std::this_thread::sleep_for(200ms);  // every slow client is now inside its head

  const long rss_loaded = proc_status(svc.pid(), "VmRSS");
  const long threads_loaded = proc_status(svc.pid(), "Threads");
  const auto started = clock_type::now();
  {
    ts::connection fresh(2s);  // "at once": well inside the time a slow head takes
    ASSERT_TRUE(fresh.send(get_tasks_request));
    EXPECT_EQ(fresh.read_reply().status, 200);
  }
  const auto fresh_time =
      std::chrono::duration<double, std::milli>(clock_type::now() - started).count();

  for (std::future<int>& s : slow) {
    EXPECT_EQ(s.get(), 200);
  }
  for (std::size_t i = 0; i < idle.size(); i += 97) {
    ASSERT_TRUE(idle[i]->send(get_tasks_request));
    EXPECT_EQ(idle[i]->read_reply().status, 200) << "idle connection " << i;
  }
  std::cout << "[ figures  ] " << idle.size() << " idle + " << slow_clients
            << " slow connections: service RSS " << rss_start / 1024 << " MiB at start, "
            << rss_loaded / 1024 << " MiB loaded, " << threads_loaded
            << " threads; fresh client answered in " << fresh_time << " ms\n";
  ::testing::Test::RecordProperty("rss_kib", std::to_string(rss_loaded));
  ::testing::Test::RecordProperty("threads", std::to_string(threads_loaded));
}

}  // namespace
