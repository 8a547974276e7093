// The ceiling for POST /completeTask: the same autocommit INSERT INTO history, on a connection
// opened with the service's flags and pragmas, into a database file laid out like the service's
// (the project's schema, so the same journal mode), in a plain loop with no HTTP around it.
//
//   insert_loop_bench [google-benchmark flags] [DATABASE]
//
// DATABASE defaults to a fresh file made from db_tool/schema.sql in a temporary folder;
// bench/run.sh passes a copy of its fixture. Three loops:
//   PrepareEachInsert   what the handler does per request: prepare, bind, step, finalize;
//   PreparedOnce        the statement kept across inserts (the handler does not; the bare cost);
//   ConcurrentWriters   the first loop from several threads, each on its own connection, as
//                       concurrent requests are: they queue on SQLite's write lock.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include <benchmark/benchmark.h>

#include "storage/sqlite.h"

namespace {

using storage::connection_ptr;
using storage::statement_ptr;

constexpr std::string_view insert_sql =
    "INSERT INTO history (uid, taskid, time, pointsGained) VALUES (?, ?, ?, ?)";

std::string database_path;  // set in main before any benchmark runs

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "insert_loop_bench: %s\n", what.c_str());
  std::exit(1);
}

// The service's own opening: the same flags and pragmas.
connection_ptr open_like_the_service(const std::string& path) {
  auto conn = storage::open_connection(path);
  if (!conn) {
    die("open " + path + ": " + conn.error().message);
  }
  return std::move(*conn);
}

statement_ptr prepare_insert(sqlite3* conn) {
  auto stmt = storage::prepare(conn, insert_sql);
  if (!stmt) {
    die("prepare: " + stmt.error().message);
  }
  return std::move(*stmt);
}

// Binds one completion the way the handler binds a decoded historyData and runs it; a failed
// insert ends the benchmark, since a ceiling measured on failures would mean nothing.
void insert_one(sqlite3_stmt* stmt, std::int64_t n) {
  static constexpr std::string_view time = "2026-12-21 09:00";
  const bool bound = storage::bind(stmt, 1, 1 + n % 10) && storage::bind(stmt, 2, 1 + n % 20) &&
                     storage::bind(stmt, 3, time) && storage::bind(stmt, 4, std::int64_t{10});
  if (!bound) {
    die("bind failed");
  }
  auto done = storage::step(stmt);
  if (!done || *done != SQLITE_DONE) {
    die("insert: " + (done ? std::string("a row came back") : done.error().message));
  }
  storage::reset(stmt);
}

void PrepareEachInsert(benchmark::State& state) {
  static thread_local connection_ptr conn;  // one per benchmark thread, kept like a pooled one
  if (!conn) {
    conn = open_like_the_service(database_path);
  }
  std::int64_t n = state.thread_index() * 1000000;
  for (auto _ : state) {
    statement_ptr stmt = prepare_insert(conn.get());
    insert_one(stmt.get(), n++);
  }
  state.SetItemsProcessed(state.iterations());
}

void PreparedOnce(benchmark::State& state) {
  connection_ptr conn = open_like_the_service(database_path);
  statement_ptr stmt = prepare_insert(conn.get());
  std::int64_t n = 0;
  for (auto _ : state) {
    insert_one(stmt.get(), n++);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(PrepareEachInsert)->UseRealTime();
BENCHMARK(PreparedOnce)->UseRealTime();
BENCHMARK(PrepareEachInsert)
    ->Name("ConcurrentWriters")
    ->Threads(4)
    ->Threads(16)
    ->Threads(64)
    ->UseRealTime();

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    die("cannot read " + path.string());
  }
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// A database made from the project's schema, so the journal mode is the one the service meets.
std::string make_fresh_database(const std::filesystem::path& folder) {
  std::string path = (folder / "data.db").string();
  connection_ptr conn = open_like_the_service(path);
  std::string schema =
      read_file(std::filesystem::path(SCOREKEEPER_SOURCE_DIR) / "db_tool/schema.sql");
  if (auto made = storage::exec_script(conn.get(), schema); !made) {
    die("schema: " + made.error().message);
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::filesystem::path temp_folder;
  if (argc > 1) {
    database_path = argv[1];
  } else {
    char pattern[] = "/tmp/insert_loop_bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      die("mkdtemp failed");
    }
    temp_folder = pattern;
    database_path = make_fresh_database(temp_folder);
  }
  {
    connection_ptr probe = open_like_the_service(database_path);
    auto mode = storage::prepare(probe.get(), "PRAGMA journal_mode");
    if (mode) {
      if (auto row = storage::step(mode->get()); row && *row == SQLITE_ROW) {
        benchmark::AddCustomContext("journal_mode",
                                    std::string(storage::read_cell_value(mode->get(), 0).bytes));
      }
    }
  }
  benchmark::AddCustomContext("database", database_path);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!temp_folder.empty()) {
    std::filesystem::remove_all(temp_folder);
  }
  return 0;
}
