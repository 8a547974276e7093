/*
 * Builds the folder tree that a test's service runs in, and gives the file and SQLite helpers for
 * making fixtures and looking at results. A failed fixture write or query is reported to
 * GoogleTest and the test goes on, while run_sql hands the error text back and leaves the verdict
 * to its caller. Each SQL helper opens a connection of its own and closes it before returning, so
 * it holds no lock between calls.
 */
#include "test_support/workdir.h"

#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace test_support {

workdir::workdir(workdir_options options) : root_(base_.path() / "root") {
  std::filesystem::create_directories(root_ / "frontend");
  std::filesystem::create_directories(root_ / "scripts");
  if (options.database_folder) {
    std::filesystem::create_directories(root_ / "database");
  }
  if (!options.index_html.empty()) {
    write("frontend/index.html", options.index_html);
  }
}

// A test may take the write bits off root(); the scratch folder's removal, which runs after this,
// cannot empty a folder without them.
workdir::~workdir() {
  // With an error_code the call reports failure through `ec` and does not throw, which would end
  // the program from a destructor.
  std::error_code ec;
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
}

void workdir::write(std::string_view relative, std::string_view content) const {
  const std::filesystem::path path = root_ / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) {
    ADD_FAILURE() << "cannot write " << path;
  }
}

void workdir::sql(std::string_view statements) const {
  std::filesystem::create_directories(db_path().parent_path());
  const std::string error = run_sql(db_path(), statements);
  if (!error.empty()) {
    ADD_FAILURE() << "fixture SQL failed: " << error << "\n" << statements;
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string run_sql(const std::filesystem::path& db, std::string_view statements) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open(db.c_str(), &raw);
  // SQLite can give a handle even when opening fails. The guard owns it before `rc` is looked at,
  // so the early return closes it too, after the message was copied.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> conn(raw, &sqlite3_close);
  if (rc != SQLITE_OK) {
    return raw ? sqlite3_errmsg(raw) : "cannot open";
  }
  char* message = nullptr;
  // sqlite3_exec needs a terminated string, which a string_view does not promise.
  const std::string text(statements);
  rc = sqlite3_exec(conn.get(), text.c_str(), nullptr, nullptr, &message);
  std::string error;
  if (rc != SQLITE_OK) {
    error = message ? message : "error";
  }
  // SQLite allocated the message, so it is freed here, after the copy into `error`; freeing null
  // does nothing.
  sqlite3_free(message);
  return error;
}

std::string query_sql(const std::filesystem::path& db, std::string_view query) {
  sqlite3* raw = nullptr;
  // Read-only, so asking about a database does not create its file.
  sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> conn(raw, &sqlite3_close);
  std::string rows;
  auto collect = [](void* out, int n, char** values, char**) -> int {
    auto& text = *static_cast<std::string*>(out);
    for (int i = 0; i < n; ++i) {
      if (i > 0) {
        text += '|';
      }
      text += values[i] ? values[i] : "NULL";
    }
    // The last row ends in a newline too: rows (1, 'a') and (2, NULL) give "1|a\n2|NULL\n", and no
    // rows give "".
    text += '\n';
    return 0;
  };
  const std::string text(query);
  char* message = nullptr;
  if (sqlite3_exec(conn.get(), text.c_str(), collect, &rows, &message) != SQLITE_OK) {
    ADD_FAILURE() << "query failed: " << (message ? message : "?") << "\n" << query;
  }
  sqlite3_free(message);
  return rows;
}

}  // namespace test_support
