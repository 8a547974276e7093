// Measures completions written per second, and list reads served meanwhile, in the rollback
// journal and in WAL mode, with the connection settings the service uses (serialized mode,
// busy_timeout 5000, locking_mode NORMAL, synchronous NORMAL). The schema's journal mode was
// chosen from its figures.
//
//   scorekeeper-journal-measure [FOLDER [SECONDS [WRITERS [READERS]]]]
//
// FOLDER should be on the disk the service will use (not tmpfs, which makes every sync free).

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "storage/sqlite.h"

namespace {

using clock_type = std::chrono::steady_clock;

using storage::connection_ptr;

// The service's own opening: the same flags and pragmas, so the figures are the service's.
connection_ptr open_like_service(const std::string& file) {
  auto conn = storage::open_connection(file);
  // A failure here ends the whole process, even from a worker thread, so callers use the returned
  // connection without a check.
  if (!conn) {
    std::fprintf(stderr, "cannot open %s: %s\n", file.c_str(), conn.error().message.c_str());
    std::exit(1);
  }
  return std::move(*conn);
}

// One per thread, filled by that thread alone and therefore without a lock; `measure` reads it
// only after joining the thread.
struct worker_figures {
  long done = 0;
  long failed = 0;
  std::vector<double> latencies_ms;
};

// The totals of one run in one journal mode. `reads` counts whole passes over the activities
// table, not rows.
struct mode_figures {
  long inserts = 0;
  long failed_inserts = 0;
  long reads = 0;
  double p99_ms = 0;
  double max_ms = 0;
};

void writer(const std::string& file, std::atomic<bool>& stop, worker_figures& out, int uid) {
  connection_ptr conn = open_like_service(file);
  // Relaxed order is enough: the flag carries no other data, and the figures become visible to
  // `measure` through the join. It is tested only between inserts, so one already under way runs
  // to its end and is counted.
  while (!stop.load(std::memory_order_relaxed)) {
    const auto start = clock_type::now();
    // Prepared anew for every insert, as the handler does.
    auto stmt = storage::prepare(
        conn.get(), "INSERT INTO history (uid, taskid, time, pointsGained) VALUES (?, ?, ?, ?)");
    bool stored = false;
    if (stmt) {
      sqlite3_stmt* s = stmt->get();
      // The chain stops at the first bind that fails; the step is then skipped and the attempt
      // counts as failed.
      stored = storage::bind(s, 1, std::int64_t{uid}) && storage::bind(s, 2, std::int64_t{3}) &&
               storage::bind(s, 3, std::string_view("2026-12-21T09:00:00.000Z")) &&
               storage::bind(s, 4, std::int64_t{10});
      if (stored) {
        auto done = storage::step(s);
        stored = done && *done == SQLITE_DONE;
      }
    }
    stmt = storage::db_result<storage::statement_ptr>();  // finalized inside the timed span
    const std::chrono::duration<double, std::milli> took = clock_type::now() - start;
    // Failed attempts are timed too, so a long wait for the write lock shows in the p99 and the
    // maximum even when it ends in an error.
    out.latencies_ms.push_back(took.count());
    if (stored) {
      ++out.done;
    } else {
      ++out.failed;
    }
  }
}

void reader(const std::string& file, std::atomic<bool>& stop, worker_figures& out) {
  connection_ptr conn = open_like_service(file);
  while (!stop.load(std::memory_order_relaxed)) {
    bool listed = false;
    // The statement lives only as long as this `if`, so each pass ends its read before the next
    // one starts.
    if (auto stmt = storage::prepare(conn.get(), "SELECT * FROM activities")) {
      for (;;) {
        auto row = storage::step(stmt->get());
        // A row keeps the loop going. The end of the rows leaves a value in `row` and makes the
        // pass a success; an error leaves none and makes it a failure.
        if (!row || *row == SQLITE_DONE) {
          listed = row.has_value();
          break;
        }
      }
    }
    if (listed) {
      ++out.done;
    } else {
      ++out.failed;
    }
  }
}

mode_figures measure(const std::filesystem::path& folder, const char* mode, int seconds,
                     int writers, int readers) {
  // The process id keeps simultaneous runs in one folder apart. Both modes of a run share the
  // name, so the file must be gone before the next call, or CREATE TABLE would fail.
  const std::string file = (folder / ("journal-measure-" + std::to_string(::getpid()) + ".db"));
  {
    connection_ptr setup = open_like_service(file);
    // The journal mode is set ahead of BEGIN because SQLite cannot switch to or from WAL inside a
    // transaction. WAL is recorded in the file, so the connections the workers open later get it
    // too.
    std::string sql = std::string("PRAGMA journal_mode = ") + mode +
                      ";"
                      "CREATE TABLE activities (tid INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                      "points INTEGER NOT NULL);"
                      "CREATE TABLE history (uid INTEGER NOT NULL, taskid INTEGER NOT NULL, "
                      "time TEXT NOT NULL, pointsGained INTEGER NOT NULL);"
                      "BEGIN;";
    for (int i = 0; i < 50; ++i) {
      sql += "INSERT INTO activities (name, points) VALUES ('Activity " + std::to_string(i) +
             "', " + std::to_string(i) + ");";
    }
    sql += "COMMIT;";
    if (auto made = storage::exec_script(setup.get(), sql); !made) {
      std::fprintf(stderr, "cannot make the test file: %s\n", made.error().message.c_str());
      std::exit(1);
    }
  }
  std::atomic<bool> stop{false};
  // Sized before any thread starts and not resized after, since each thread holds a reference to
  // its own element.
  std::vector<worker_figures> w(static_cast<std::size_t>(writers));
  std::vector<worker_figures> r(static_cast<std::size_t>(readers));
  std::vector<std::thread> threads;
  for (int i = 0; i < writers; ++i) {
    threads.emplace_back(writer, std::cref(file), std::ref(stop), std::ref(w[i]), i + 1);
  }
  for (int i = 0; i < readers; ++i) {
    threads.emplace_back(reader, std::cref(file), std::ref(stop), std::ref(r[i]));
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  // Every thread must be joined before the figures are read, the file is removed, and the locals
  // the threads refer to go away.
  for (auto& t : threads) {
    t.join();
  }
  mode_figures f;
  std::vector<double> all;
  for (const auto& x : w) {
    f.inserts += x.done;
    f.failed_inserts += x.failed;
    all.insert(all.end(), x.latencies_ms.begin(), x.latencies_ms.end());
  }
  for (const auto& x : r) {
    f.reads += x.done;
  }
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    // The index is rounded down: with 200 latencies, 199 * 0.99 = 197.01 picks element 197, the
    // third largest. A single latency gives index 0.
    f.p99_ms = all[static_cast<std::size_t>(static_cast<double>(all.size() - 1) * 0.99)];
    f.max_ms = all.back();
  }
  std::error_code ec;
  // Which side files exist depends on the journal mode, so each name is tried; `ec` keeps a failed
  // removal from throwing.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(file + suffix, ec);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
  // `atoi` gives 0 for text that is not a number, which becomes 1 here, so the rates below never
  // divide by zero. Readers alone may be 0, which measures writes by themselves.
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const int writers = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
  const int readers = argc > 4 ? std::max(0, std::atoi(argv[4])) : 4;
  std::printf("%d s per mode, %d writer and %d reader connections, in %s\n", seconds, writers,
              readers, folder.c_str());
  std::printf("%-8s %12s %8s %10s %10s %12s\n", "mode", "inserts/s", "failed", "p99 ms", "max ms",
              "reads/s");
  for (const char* mode : {"DELETE", "WAL"}) {
    const mode_figures f = measure(folder, mode, seconds, writers, readers);
    std::printf("%-8s %12.0f %8ld %10.2f %10.2f %12.0f\n", mode,
                static_cast<double>(f.inserts) / seconds, f.failed_inserts, f.p99_ms, f.max_ms,
                static_cast<double>(f.reads) / seconds);
  }
  return 0;
}
