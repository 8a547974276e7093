// The ceiling for POST /completeTask: the same autocommit INSERT INTO history, on a connection
// opened with the service's flags and pragmas, into a database file laid out like the service's
// (the project's schema, so the same journal mode), in a plain loop with no HTTP around it.
//
//   insert_loop_bench [google-benchmark flags] [DATABASE]
//
// DATABASE defaults to a fresh file made from tools/schema.sql in a temporary folder; bench/run.sh
// passes a copy of its fixture. Three loops:
//   PrepareEachInsert   what the handler does per request: prepare, bind, step, finalize;
//   PreparedOnce        the statement kept across inserts (the handler does not; the bare cost);
//   ConcurrentWriters   the first loop from several threads, each on its own connection, as
//                       concurrent requests are: they queue on SQLite's write lock.

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

namespace {

struct close_connection {
  void operator()(sqlite3* c) const noexcept { sqlite3_close_v2(c); }
};
struct finalize_statement {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using connection_ptr = std::unique_ptr<sqlite3, close_connection>;
using statement_ptr = std::unique_ptr<sqlite3_stmt, finalize_statement>;

constexpr std::string_view insert_sql =
    "INSERT INTO history (uid, taskid, time, pointsGained) VALUES (?, ?, ?, ?)";
constexpr int open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
constexpr const char* pragmas[] = {
    "PRAGMA busy_timeout = 5000",
    "PRAGMA locking_mode = NORMAL",
    "PRAGMA synchronous = NORMAL",
};

std::string database_path;  // set in main before any benchmark runs

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "insert_loop_bench: %s\n", what.c_str());
  std::exit(1);
}

connection_ptr open_like_the_service(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, open_flags, nullptr);
  connection_ptr conn(raw);
  if (rc != SQLITE_OK) {
    die("open " + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  for (const char* pragma : pragmas) {
    if (sqlite3_exec(conn.get(), pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
      die(std::string(pragma) + ": " + sqlite3_errmsg(conn.get()));
    }
  }
  return conn;
}

statement_ptr prepare_insert(sqlite3* conn) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(conn, insert_sql.data(), static_cast<int>(insert_sql.size()), &raw,
                              nullptr);
  statement_ptr stmt(raw);
  if (rc != SQLITE_OK) {
    die(std::string("prepare: ") + sqlite3_errmsg(conn));
  }
  return stmt;
}

// Binds one completion the way the handler binds a decoded historyData and runs it; a failed
// insert ends the benchmark, since a ceiling measured on failures would mean nothing.
void insert_one(sqlite3* conn, sqlite3_stmt* stmt, std::int64_t n) {
  static constexpr std::string_view time = "2026-12-21 09:00";
  sqlite3_bind_int64(stmt, 1, 1 + n % 10);
  sqlite3_bind_int64(stmt, 2, 1 + n % 20);
  sqlite3_bind_text(stmt, 3, time.data(), static_cast<int>(time.size()), SQLITE_STATIC);
  sqlite3_bind_int64(stmt, 4, 10);
  if (sqlite3_step(stmt) != SQLITE_DONE) {
    die(std::string("insert: ") + sqlite3_errmsg(conn));
  }
  sqlite3_reset(stmt);
}

void PrepareEachInsert(benchmark::State& state) {
  static thread_local connection_ptr conn;  // one per benchmark thread, kept like a pooled one
  if (!conn) {
    conn = open_like_the_service(database_path);
  }
  std::int64_t n = state.thread_index() * 1000000;
  for (auto _ : state) {
    statement_ptr stmt = prepare_insert(conn.get());
    insert_one(conn.get(), stmt.get(), n++);
  }
  state.SetItemsProcessed(state.iterations());
}

void PreparedOnce(benchmark::State& state) {
  connection_ptr conn = open_like_the_service(database_path);
  statement_ptr stmt = prepare_insert(conn.get());
  std::int64_t n = 0;
  for (auto _ : state) {
    insert_one(conn.get(), stmt.get(), n++);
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
      read_file(std::filesystem::path(SCOREKEEPER_SOURCE_DIR) / "tools/schema.sql");
  char* message = nullptr;
  if (sqlite3_exec(conn.get(), schema.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "?";
    sqlite3_free(message);
    die("schema: " + text);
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
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(probe.get(), "PRAGMA journal_mode", -1, &raw, nullptr);
    statement_ptr mode(raw);
    if (mode && sqlite3_step(mode.get()) == SQLITE_ROW) {
      benchmark::AddCustomContext(
          "journal_mode", reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0)));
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
