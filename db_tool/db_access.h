#pragma once

// What the database tool's operations share: the result type with messages meant for the person
// at the terminal, recognising a file of ours, opening it, statements with their parameters,
// write transactions, and making files in the way every operation needs (private, complete
// before they appear). "Ours" means a file that this tool created: its SQLite header carries our
// application id, so the tool never writes into another program's database.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "storage/sqlite.h"

namespace db_tool {

template <class T>
using result = storage::db_result<T>;

// The code of a refusal decided by the tool itself rather than reported by SQLite.
inline constexpr int refusal_code = -1;
[[nodiscard]] storage::db_error refusal(std::string message);

// `text` in double quotes, as messages show names and paths.
[[nodiscard]] std::string in_quotes(std::string_view text);

// `error` with `context` and ": " in front of its message.
[[nodiscard]] storage::db_error with_context(std::string context, storage::db_error error);

// What a path holds, as far as the tool is concerned. `empty` is a file of no bytes, or an SQLite
// file of no tables and no application id (what opening a missing path with SQLite leaves).
// Reads the header itself: opening another program's file through SQLite could change it.
enum class file_kind { missing, empty, ours, foreign };
[[nodiscard]] file_kind inspect(const std::filesystem::path& path);

// Opens an existing file read-write without ever creating one, with a busy timeout of 5 s, as
// the service waits for the tool.
[[nodiscard]] result<storage::connection_ptr> open_existing(const std::filesystem::path& path);
// Opens a file that must be ours; refuses anything else before touching it.
[[nodiscard]] result<storage::connection_ptr> open_ours(const std::filesystem::path& path);

// A statement's parameters, in order.
using parameter = std::variant<std::int64_t, std::string_view>;
[[nodiscard]] result<storage::statement_ptr> statement(sqlite3* conn, std::string_view sql,
                                                       std::initializer_list<parameter> parameters);
// Runs a statement that gives no rows.
[[nodiscard]] result<void> run(sqlite3* conn, std::string_view sql,
                               std::initializer_list<parameter> parameters);

// Calls `each` with the statement positioned on every row in turn.
template <class Fn>
[[nodiscard]] result<void> for_each_row(sqlite3* conn, std::string_view sql,
                                        std::initializer_list<parameter> parameters, Fn each) {
  auto stmt = statement(conn, sql, parameters);
  if (!stmt) {
    return stmt.error();
  }
  for (;;) {
    auto stepped = storage::step(stmt->get());
    if (!stepped) {
      return stepped.error();
    }
    if (*stepped == SQLITE_DONE) {
      return {};
    }
    each(stmt->get());
  }
}

// The first row's text of a one-column query, if there is a row.
[[nodiscard]] result<std::optional<std::string>> first_text(
    sqlite3* conn, std::string_view sql, std::initializer_list<parameter> parameters);

// A column of the current row: text (empty for NULL), text or nothing for NULL, integer.
[[nodiscard]] std::string text_at(sqlite3_stmt* stmt, int column);
[[nodiscard]] std::optional<std::string> optional_text_at(sqlite3_stmt* stmt, int column);
[[nodiscard]] std::int64_t integer_at(sqlite3_stmt* stmt, int column);

// Runs `body` inside one write transaction, taken at once so that its reads and writes see the
// same file; commits when it succeeds and rolls back otherwise, so a refusal changes nothing.
template <class T, class Fn>
[[nodiscard]] result<T> in_transaction(sqlite3* conn, Fn body) {
  if (auto begun = storage::exec_script(conn, "BEGIN IMMEDIATE"); !begun) {
    return begun.error();
  }
  result<T> outcome = body();
  if (outcome) {
    auto committed = storage::exec_script(conn, "COMMIT");
    if (committed) {
      return outcome;
    }
    outcome = committed.error();
  }
  (void)storage::exec_script(conn, "ROLLBACK");  // the failure above is the one to report
  return outcome;
}

// Closes a connection and reports a failure to close, which would leave its log unfolded.
[[nodiscard]] result<void> close_checked(storage::connection_ptr conn,
                                         const std::filesystem::path& path);

// Makes `folder` and any missing folders above it, each readable by its owner only (0700).
[[nodiscard]] result<void> make_folders(const std::filesystem::path& folder);
// A new, empty file of mode 0600. SQLite gives its log files the database file's mode, so no
// copy of the hashes that others could read is ever made.
[[nodiscard]] result<void> create_private_file(const std::filesystem::path& path);
// Refuses a path that SQLite would pair with log files (-wal, -shm, -journal) left by an earlier
// database: it would replay them into the new file.
[[nodiscard]] result<void> refuse_leftover_logs(const std::filesystem::path& path);
// The name under which a file for `path` is built: beside it, unique to this process.
[[nodiscard]] std::filesystem::path temporary_beside(const std::filesystem::path& path);
// Puts the finished file `tmp` at `path` and removes `tmp`: by link(), which refuses to replace a
// file that appeared meanwhile, or by rename() when `replace` (only ever an empty file).
[[nodiscard]] result<void> move_into_place(const std::filesystem::path& tmp,
                                           const std::filesystem::path& path, bool replace);
// Removes a file and its log files, ignoring what is not there.
void remove_quietly(const std::filesystem::path& path);

}  // namespace db_tool
