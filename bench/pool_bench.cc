// What the database layer costs a request, with the pool keeping its idle connections: the
// login lookup (prepare, one row, scan of four columns), the same lookup on a connection opened
// and closed for it (what every request would pay without idle connections: the open and its
// three pragmas), and listing a table of 20 or 1000 activities into records.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "records/records.h"
#include "storage/pool.h"
#include "storage/sqlite.h"

namespace {

// A database file in a temporary folder with `activities` rows and ten users.
class fixture {
 public:
  explicit fixture(int activities) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pool-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    dir_ = pattern;
    path_ = (dir_ / "data.db").string();
    auto conn = storage::open_connection(path_);
    if (!conn) {
      std::abort();
    }
    std::string sql =
        "CREATE TABLE users (name TEXT, password TEXT, uid INTEGER, role TEXT);"
        "CREATE TABLE activities (id INTEGER PRIMARY KEY, name TEXT, points INTEGER);"
        "BEGIN;";
    for (int i = 0; i < 10; ++i) {
      sql += "INSERT INTO users VALUES ('user" + std::to_string(i) + "', 'pw', " +
             std::to_string(i) + ", 'member');";
    }
    for (int i = 0; i < activities; ++i) {
      sql += "INSERT INTO activities (name, points) VALUES ('activity " + std::to_string(i) +
             "', " + std::to_string(i % 50) + ");";
    }
    sql += "COMMIT;";
    if (!storage::exec_script(conn->get(), sql)) {
      std::abort();
    }
  }
  ~fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

// The login handler's lookup: prepare, run for one row, scan. Gives false when it failed.
bool look_up_user(storage::pool& p) {
  auto select = p.prepare("SELECT * FROM users WHERE name=?");
  records::loginOutput user;
  const bool ok =
      select && select->query_row("user7").scan(user.Name, user.Password, user.UID, user.Role);
  benchmark::DoNotOptimize(user);
  return ok;
}

void login_lookup_pooled(benchmark::State& state) {
  fixture f(20);
  storage::pool p(f.path());
  for (auto _ : state) {
    if (!look_up_user(p)) {
      state.SkipWithError("lookup failed");
      break;
    }
  }
}
BENCHMARK(login_lookup_pooled);

void login_lookup_fresh_connection(benchmark::State& state) {
  fixture f(20);
  for (auto _ : state) {
    // A pool of its own per request: opens, serves one statement, closes at the end of the loop.
    storage::pool p(f.path());
    if (!look_up_user(p)) {
      state.SkipWithError("lookup failed");
      break;
    }
  }
}
BENCHMARK(login_lookup_fresh_connection);

void list_activities(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  fixture f(count);
  storage::pool p(f.path());
  for (auto _ : state) {
    auto list = p.query("SELECT * FROM activities");
    if (!list) {
      state.SkipWithError("query failed");
      break;
    }
    std::vector<records::task> out;
    while (list->next()) {
      records::task t;
      if (!list->scan(t.TID, t.Name, t.Points)) {
        state.SkipWithError("scan failed");
        return;
      }
      out.push_back(std::move(t));
    }
    if (!list->status() || static_cast<int>(out.size()) != count) {
      state.SkipWithError("short list");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
}
BENCHMARK(list_activities)->Arg(20)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
