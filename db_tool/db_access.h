#pragma once

// What the database tool's operations share: the result type with messages meant for the person
// at the terminal, recognising a file of ours, opening it, statements with their parameters,
// write transactions, and making files in the way every operation needs (private, complete
// before they appear). "Ours" means a file that this tool created or upgraded: its SQLite header
// carries our application id, so the tool never writes into another program's database.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// The name the tool was started by, for the commands its messages suggest ("build/scorekeeper-db").
void set_program_name(std::string name);
[[nodiscard]] const std::string& program_name();

// Our application id in the SQLite header ("SKDB"), which marks a file as ours.
inline constexpr std::uint32_t application_id = 0x534B4442;

// What a path holds, read from the file system and the file's first bytes, without SQLite.
// `empty` is a file of no bytes, or an SQLite file of no tables and no application id (what
// opening a missing path with SQLite leaves). `sqlite` is any other SQLite file.
enum class file_kind { missing, unreadable, not_a_file, empty, not_sqlite, sqlite };
[[nodiscard]] file_kind inspect(const std::filesystem::path& path);

// What an SQLite file is to the tool:
//   ours         it carries our application id;
//   serviceable  no application id, but the tables the service reads, in the layout it reads
//                them (a database made by hand or by an earlier program): the service serves it
//                as it is, the tool reads it, and `upgrade` makes it ours;
//   other        another program's database.
enum class database_kind { ours, serviceable, other };
struct database_facts {
  database_kind kind = database_kind::other;
  std::uint32_t application_id = 0;
  std::int64_t version = 0;                  // user_version: the schema version of the file
  std::vector<std::string> layout_problems;  // why the service could not read its tables
  std::vector<std::string> missing_household_tables;
};
// Reads them through an open connection (read-only is enough).
[[nodiscard]] result<database_facts> read_facts(sqlite3* conn);

// The schema version this tool makes and needs at most: 1 the service's tables, 2 the household
// layer's beside them.
inline constexpr std::int64_t current_version = 2;

// A read-only connection to a file in WAL mode makes its -wal and -shm files when they are not
// there, and cannot remove them when it closes. This removes them as SQLite does, by reading and
// closing the file with a connection that may write, which SQLite does only when no other
// connection has the file open. Run by the deleter; does nothing more on failure.
struct tidy_logs {
  void operator()(std::filesystem::path* path) const noexcept;
};
using log_tidier = std::unique_ptr<std::filesystem::path, tidy_logs>;

// An open database and what it is.
struct database {
  log_tidier tidy;  // declared first: it runs after `conn` has closed
  storage::connection_ptr conn;
  database_facts facts;
};

// `upgrade` is `write` for the upgrade itself: a serviceable file and any version up to
// current_version are accepted.
enum class access { read, write, upgrade };

// Opens an existing database for a command. For `read` the file is opened read-only, so a file
// the user may read in a folder they may not write can be listed and copied; ours and
// serviceable files are accepted at any version. For `write` the file must be ours, at
// `min_version` at least and at most current_version, and the user must be able to write it and
// its folder (SQLite makes its -wal and -shm files there). Every refusal names the path and says
// what to do: a missing, unreadable, empty or foreign file, a serviceable one not yet upgraded,
// one at a lower version. Locks are waited for up to 5 s, as the service waits for the tool,
// saying so on standard error after a moment.
[[nodiscard]] result<database> open_database(const std::filesystem::path& path, access mode,
                                             std::int64_t min_version = 1);

// Opens an existing file read-write without ever creating one, with the same wait for locks; for
// a file the tool is building or has checked already.
[[nodiscard]] result<storage::connection_ptr> open_existing(const std::filesystem::path& path);

// The refusal for a path that is not a database a command can use (missing, unreadable, not a
// file, empty, not SQLite); nothing for `sqlite`.
[[nodiscard]] std::optional<storage::db_error> refuse_kind(const std::filesystem::path& path,
                                                           file_kind kind);

// `error` from SQLite as the person at the terminal needs it: a lock held too long, a file or
// folder that may not be written, or one that may not be read, each with the path and what to do.
// Any other error as it is.
[[nodiscard]] storage::db_error explain(const std::filesystem::path& path, storage::db_error error);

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

// Refuses a path that SQLite would pair with log files (-wal, -shm, -journal) left by an earlier
// database: it would replay them into the new file.
[[nodiscard]] result<void> refuse_leftover_logs(const std::filesystem::path& path);
// Makes the folders above `path` that are missing, readable by their owner only (0700), and a new,
// empty file of mode 0600 beside `path`, under a name unique to this process (after removing one
// a killed run left); gives its name. A new database is built there, then moved into place.
// SQLite gives its log files the database file's mode, so no copy of the hashes that others could
// read is ever made.
[[nodiscard]] result<std::filesystem::path> start_file_beside(const std::filesystem::path& path);
// Puts the finished file `tmp` at `path` and removes `tmp`: by link(), which refuses to replace a
// file that appeared meanwhile, or by rename() when `replace` (only ever an empty file).
[[nodiscard]] result<void> move_into_place(const std::filesystem::path& tmp,
                                           const std::filesystem::path& path, bool replace);
// Removes a file and its log files, ignoring what is not there.
void remove_quietly(const std::filesystem::path& path);

}  // namespace db_tool
