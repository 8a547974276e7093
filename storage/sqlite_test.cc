/*
 * Runs the thin layer over SQLite against real database files: opening, preparing, binding,
 * stepping, reading cells, resetting, holding a connection, turning codes into errors and cutting
 * the write-ahead log. Each test makes its own scratch folder before it opens a connection there,
 * so the connection closes before the folder object ends. Calls that can fail return a value that
 * tests as true on success and otherwise carries error(), so a result is checked before it is
 * dereferenced. A statement follows one path: prepare, bind, step, read_cell while the row is
 * current, then reset before it runs again.
 */
#include "storage/sqlite.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/scratch_db.h"

namespace storage {
namespace {

using test_support::lay_out;
using test_support::scratch_dir;
using test_support::write_file;

// The first column of the first row of `sql`, as text (integers in decimal), or the error text.
std::string first_value(sqlite3* conn, std::string_view sql) {
  // Failures come back as text with a prefix, so that a test comparing the result fails with
  // SQLite's message in its output and needs no checks of its own.
  auto stmt = prepare(conn, sql);
  if (!stmt) {
    return "error: " + stmt.error().message;
  }
  auto stepped = step(stmt->get());
  if (!stepped) {
    return "error: " + stepped.error().message;
  }
  // A query without rows steps straight to SQLITE_DONE, and there is then no current row to read a
  // cell from.
  if (*stepped != SQLITE_ROW) {
    return "no row";
  }
  const column_cell cell = read_cell(stmt->get(), 0);
  switch (cell.kind) {
    case storage_class::integer:
      return std::to_string(cell.integer);
    case storage_class::null:
      return "NULL";
    default:
      // SQLite's column text lasts only until the statement moves on or is finalized. The copy
      // outlives `stmt`, which ends with this function.
      return std::string(cell.bytes);
  }
}

TEST(OpenConnection, AppliesTheThreePragmas) {
  scratch_dir dir;
  auto conn = open_connection(dir.file("data.db"));
  ASSERT_TRUE(conn) << conn.error().message;
  // The time-out is in milliseconds and belongs to the connection, not the file, so it has to be
  // read back through the connection that was opened.
  EXPECT_EQ(first_value(conn->get(), "PRAGMA busy_timeout"), "5000");
  // In this mode a connection lets go of its file locks when a transaction ends, so that other
  // connections get their turn.
  EXPECT_EQ(first_value(conn->get(), "PRAGMA locking_mode"), "normal");
  EXPECT_EQ(first_value(conn->get(), "PRAGMA synchronous"), "1");  // NORMAL
  // Left as SQLite has them.
  EXPECT_EQ(first_value(conn->get(), "PRAGMA journal_mode"), "delete");
  // 0 means that foreign key clauses are parsed but not enforced on this connection.
  EXPECT_EQ(first_value(conn->get(), "PRAGMA foreign_keys"), "0");
}

// SQLite's memory statistics are settled when SQLite starts, once per process, so each case runs
// in a process of its own (a death-test child started afresh, never a fork of this one).
TEST(OpenConnection, TurnsMemoryStatisticsOffUnlessSQLiteStartedFirst) {
  // This must come before the first EXPECT_EXIT, which reads the style when it starts its child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit status: 0 when the connection works, plus 2 when SQLite counted its memory.
  const auto open_and_report = [](bool start_sqlite_first) {
    // sqlite3_config() is refused once the library is initialised, so calling this first leaves
    // the memory statistics at their default, whatever open_connection() asks for.
    if (start_sqlite_first && sqlite3_initialize() != SQLITE_OK) {
      std::_Exit(1);
    }
    scratch_dir dir;
    auto conn = open_connection(dir.file("data.db"));
    if (!conn || first_value(conn->get(), "PRAGMA busy_timeout") != "5000" ||
        first_value(conn->get(), "SELECT 40 + 2") != "42") {
      std::_Exit(1);
    }
    // The connection is still open here, so with statistics on some memory is in use and the
    // counter is above 0; with them off it stays at 0. Status 1 is kept for a broken connection,
    // so it cannot pass for either answer.
    std::_Exit(sqlite3_memory_used() > 0 ? 2 : 0);
  };
  EXPECT_EXIT(open_and_report(false), ::testing::ExitedWithCode(0), "");
  // Started elsewhere, the setting is refused; connections work all the same, with the counters.
  EXPECT_EXIT(open_and_report(true), ::testing::ExitedWithCode(2), "");
}

TEST(OpenConnection, CreatesAMissingFileInAnExistingFolder) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  auto conn = open_connection(path);
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_TRUE(std::filesystem::exists(path));
  // Table names are looked up while the text is compiled, so a missing table already fails in
  // prepare() and no step is needed to see it.
  auto stmt = prepare(conn->get(), "SELECT * FROM activities");
  ASSERT_FALSE(stmt);
  EXPECT_EQ(stmt.error().message, "no such table: activities");
  EXPECT_EQ(stmt.error().code, SQLITE_ERROR);
}

TEST(OpenConnection, MissingFolderFailsWithTheSystemTextAndCreatesNothing) {
  scratch_dir dir;
  // SQLite creates a missing file but not a missing folder, so this path cannot be opened.
  auto conn = open_connection(dir.file("database/data.db"));
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().code, SQLITE_CANTOPEN);
  // The part before the colon is SQLite's text for the code; the part after it is the system's
  // reason.
  EXPECT_EQ(conn.error().message, "unable to open database file: no such file or directory");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(OpenConnection, FileThatIsNotADatabaseFailsBeforeAnyStatementRuns) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  // The content must not be empty: SQLite takes a file of zero bytes for a new database. These
  // 4096 bytes lack the header that a database starts with.
  write_file(path, std::string(4096, 'x'));
  // The pragmas already read the file, so the failure may come at open or at prepare; either
  // way its text is SQLite's and carries no system text.
  auto conn = open_connection(path);
  std::string message;
  if (!conn) {
    message = conn.error().message;
  } else {
    // Compiling this needs the schema, which is read from the file's first page, so a bad header
    // shows here at the latest.
    auto stmt = prepare(conn->get(), "SELECT 1 FROM sqlite_master");
    ASSERT_FALSE(stmt);
    message = stmt.error().message;
  }
  EXPECT_EQ(message, "file is not a database");
  // The rejected file keeps its length, so it was not cut or laid out as a new database.
  EXPECT_EQ(std::filesystem::file_size(path), 4096u);
}

TEST(Bind, IntegersAndTextsRoundTripByteForByte) {
  scratch_dir dir;
  auto conn = open_connection(dir.file("data.db"));
  ASSERT_TRUE(conn) << conn.error().message;
  // The column has no declared type and so no affinity: a value keeps the class it was bound with.
  // In an INTEGER column the text "42" would be stored as the integer 42.
  ASSERT_TRUE(exec_script(conn->get(), "CREATE TABLE t (v)"));

  // `is_text` decides which of `integer` and `text` is bound and compared; the other is only a
  // filler.
  struct test_case {
    const char* name;
    bool is_text;
    std::int64_t integer;
    std::string text;
    const char* want_type;
  };
  // Each text is one that a careless binding would change: an empty one could turn into NULL, and
  // one measured up to its first NUL would lose its end. "a\0b" is therefore built with its length
  // of 3, since the literal alone would stop after "a".
  const test_case cases[] = {
      {"smallest integer", false, INT64_MIN, "", "integer"},
      {"largest integer", false, INT64_MAX, "", "integer"},
      {"empty text stays text", true, 0, "", "text"},
      {"embedded NUL", true, 0, std::string("a\0b", 3), "text"},
      {"not UTF-8", true, 0, "\xff\xfe", "text"},
      {"digits stay text without affinity", true, 0, "42", "text"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reads below take the first row of the table, so the row of the case before must be gone.
    ASSERT_TRUE(exec_script(conn->get(), "DELETE FROM t"));
    auto insert = prepare(conn->get(), "INSERT INTO t (v) VALUES (?)");
    ASSERT_TRUE(insert);
    auto bound = c.is_text ? bind(insert->get(), 1, std::string_view(c.text))
                           : bind(insert->get(), 1, c.integer);
    ASSERT_TRUE(bound) << bound.error().message;
    auto done = step(insert->get());
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(*done, SQLITE_DONE);

    // typeof() asks SQLite itself for the stored class, so a mistake in bind() is not hidden by a
    // matching one in read_cell().
    EXPECT_EQ(first_value(conn->get(), "SELECT typeof(v) FROM t"), c.want_type);
    auto read = prepare(conn->get(), "SELECT v FROM t");
    ASSERT_TRUE(read);
    auto row = step(read->get());
    ASSERT_TRUE(row);
    ASSERT_EQ(*row, SQLITE_ROW);
    const column_cell cell = read_cell(read->get(), 0);
    if (c.is_text) {
      EXPECT_EQ(cell.kind, storage_class::text);
      EXPECT_EQ(cell.bytes, c.text);
    } else {
      EXPECT_EQ(cell.kind, storage_class::integer);
      EXPECT_EQ(cell.integer, c.integer);
    }
  }
}

TEST(Bind, IndexOutOfRangeIsAnError) {
  scratch_dir dir;
  auto conn = open_connection(dir.file("data.db"));
  ASSERT_TRUE(conn);
  auto stmt = prepare(conn->get(), "SELECT ?");
  ASSERT_TRUE(stmt);
  EXPECT_EQ(parameter_count(stmt->get()), 1);
  // Parameters are numbered from 1, unlike the columns of read_cell(), which start at 0. With a
  // single "?", 2 is the first index out of range.
  auto bound = bind(stmt->get(), 2, std::int64_t{1});
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().code, SQLITE_RANGE);
  EXPECT_EQ(bound.error().message, "column index out of range");
}

TEST(ReadCell, GivesStorageClassDeclaredTypeAndName) {
  scratch_dir dir;
  auto conn = open_connection(dir.file("data.db"));
  ASSERT_TRUE(conn);
  ASSERT_TRUE(exec_script(conn->get(),
                          "CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n, d DateTime);"
                          "INSERT INTO t VALUES (7, 2.5, 'x', x'', NULL, '2024-03-01');"));
  auto stmt = prepare(conn->get(), "SELECT * FROM t");
  ASSERT_TRUE(stmt);
  auto row = step(stmt->get());
  ASSERT_TRUE(row);
  ASSERT_EQ(*row, SQLITE_ROW);
  // The loop below reads six cells, so the count is settled before it runs.
  ASSERT_EQ(column_count(stmt->get()), 6);

  struct want {
    storage_class kind;
    std::string_view declared;
    std::string_view name;
  };
  // The declared type is the text of the CREATE TABLE, not the value's class: "DateTime" comes
  // back as written though the value is text. Column n has no declared type, for which SQLite
  // gives a null pointer and read_cell() an empty text.
  const want wants[] = {
      {storage_class::integer, "INTEGER", "i"}, {storage_class::real, "REAL", "r"},
      {storage_class::text, "TEXT", "s"},       {storage_class::blob, "BLOB", "b"},
      {storage_class::null, "", "n"},           {storage_class::text, "DateTime", "d"},
  };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const column_cell cell = read_cell(stmt->get(), i);
    EXPECT_EQ(cell.kind, wants[i].kind);
    EXPECT_EQ(cell.declared_type, wants[i].declared);
    EXPECT_EQ(cell.name, wants[i].name);
  }
  EXPECT_EQ(read_cell(stmt->get(), 0).integer, 7);
  EXPECT_EQ(read_cell(stmt->get(), 1).real, 2.5);
  EXPECT_EQ(read_cell(stmt->get(), 2).bytes, "x");
  // x'' is a blob of no bytes, which differs from NULL: the kind checked above tells them apart,
  // as the bytes alone could not.
  EXPECT_TRUE(read_cell(stmt->get(), 3).bytes.empty());
}

TEST(ConnectionHoldConcurrency, KeepsTheConnectionFromOtherThreadsUntilItEnds) {
  scratch_dir dir;
  auto conn = open_connection(dir.file("data.db"));
  ASSERT_TRUE(conn) << conn.error().message;
  auto stmt = prepare(conn->get(), "SELECT 41 + 1");
  ASSERT_TRUE(stmt) << stmt.error().message;
  sqlite3_mutex* mutex = sqlite3_db_mutex(conn->get());
  ASSERT_NE(mutex, nullptr);  // opened in the serialized mode
  const auto free_for_another_thread = [mutex] {
    int rc = SQLITE_ERROR;
    // The try must come from another thread. The mutex is recursive, so the thread that holds it
    // would succeed and the probe would show nothing. The join makes `rc` safe to read afterwards.
    std::thread([&] {
      rc = sqlite3_mutex_try(mutex);
      if (rc == SQLITE_OK) {
        sqlite3_mutex_leave(mutex);
      }
    }).join();
    return rc == SQLITE_OK;
  };
  EXPECT_TRUE(free_for_another_thread());
  {
    // The hold is given a statement, but what it must take is the mutex of that statement's
    // connection, the one the probe tries.
    const connection_hold hold(stmt->get());
    EXPECT_FALSE(free_for_another_thread());
    {
      // Calls within the hold, and a second hold, re-enter it in this thread.
      const connection_hold again(stmt->get());
      auto stepped = step(stmt->get());
      ASSERT_TRUE(stepped) << stepped.error().message;
      EXPECT_EQ(read_cell(stmt->get(), 0).integer, 42);
    }
    EXPECT_FALSE(free_for_another_thread());  // the outer hold still has it
  }
  EXPECT_TRUE(free_for_another_thread());
  const connection_hold nothing(nullptr);  // no statement, no mutex: harmless
}

TEST(Step, ConflictingLockFailsAfterTheBusyTimeout) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  lay_out(path, "CREATE TABLE t (v INTEGER)");
  auto holder = open_connection(path);
  auto waiter = open_connection(path);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(waiter);
  // EXCLUSIVE takes the write lock at once, without waiting for a first write, and the open
  // transaction keeps it until the ROLLBACK below.
  ASSERT_TRUE(exec_script(holder->get(), "BEGIN EXCLUSIVE"));

  auto insert = prepare(waiter->get(), "INSERT INTO t VALUES (1)");
  ASSERT_TRUE(insert) << insert.error().message;
  // The clock starts after prepare(), so only the step is timed. The bound below leaves 100 ms of
  // slack under the time-out of 5000 ms.
  const auto started = std::chrono::steady_clock::now();
  auto done = step(insert->get());
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, SQLITE_BUSY);
  EXPECT_EQ(done.error().message, "database is locked");
  // The statement kept retrying for the busy time-out rather than failing at once.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));

  ASSERT_TRUE(exec_script(holder->get(), "ROLLBACK"));
  // Ends the failed run before the connection is used for another statement.
  reset(insert->get());
  EXPECT_EQ(first_value(waiter->get(), "SELECT count(*) FROM t"), "0");
}

TEST(Reset, LetsTheStatementRunAgainWithoutItsBindings) {
  scratch_dir dir;
  auto conn = open_connection(dir.file("data.db"));
  ASSERT_TRUE(conn);
  auto stmt = prepare(conn->get(), "SELECT ?");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(bind(stmt->get(), 1, std::int64_t{9}));
  ASSERT_TRUE(step(stmt->get()));
  EXPECT_EQ(read_cell(stmt->get(), 0).integer, 9);
  // sqlite3_reset() alone keeps the bound values, so reset() has to clear them as well. Otherwise
  // a statement used again would still see 9 here; an unbound parameter reads as NULL.
  reset(stmt->get());
  auto again = step(stmt->get());
  ASSERT_TRUE(again);
  ASSERT_EQ(*again, SQLITE_ROW);
  EXPECT_EQ(read_cell(stmt->get(), 0).kind, storage_class::null);
}

TEST(Prepare, TextWithoutAStatementIsAnError) {
  scratch_dir dir;
  auto conn = open_connection(dir.file("data.db"));
  ASSERT_TRUE(conn);
  // For a text with only a comment SQLite reports success and gives no statement. prepare() has to
  // turn that into an error, or its caller would step a null handle.
  auto stmt = prepare(conn->get(), "  -- nothing here\n");
  ASSERT_FALSE(stmt);
  EXPECT_EQ(stmt.error().code, SQLITE_MISUSE);
}

}  // namespace
}  // namespace storage

namespace storage {
namespace {

TEST(ErrorOf, AddsTheSystemTextOnlyToOpenAndInputOutputFailures) {
  scratch_dir dir;
  // The main database opens well, so there is still a handle to ask about the failure when the
  // ATTACH goes wrong.
  auto conn = open_connection(dir.file("data.db"));
  ASSERT_TRUE(conn);
  // A real failure that leaves "no such file or directory" as the connection's last OS error.
  auto attach = exec_script(conn->get(), "ATTACH '" + dir.file("missing/x.db") + "' AS x");
  ASSERT_FALSE(attach);
  EXPECT_EQ(attach.error().code, SQLITE_CANTOPEN);
  EXPECT_EQ(attach.error().message,
            "unable to open database: " + dir.file("missing/x.db") + ": no such file or directory");

  const std::string base = "unable to open database: " + dir.file("missing/x.db");
  struct test_case {
    int rc;
    bool with_system_text;
  };
  // The extended code SQLITE_IOERR_READ is 266, that is 10 + 256; its low byte is 10,
  // SQLITE_IOERR, so it must count as an input or output failure too.
  const test_case cases[] = {
      {SQLITE_CANTOPEN, true},  {SQLITE_IOERR, true},   {SQLITE_IOERR_READ, true},
      {SQLITE_ERROR, false},    {SQLITE_NOTADB, false}, {SQLITE_BUSY, false},
      {SQLITE_READONLY, false},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.rc);
    // No SQLite call comes between the failed ATTACH and this loop, so the connection still
    // remembers that failure. Only the code passed in changes, and it alone decides whether the
    // system text is added.
    const db_error error = error_of(conn->get(), c.rc);
    EXPECT_EQ(error.code, c.rc);
    EXPECT_EQ(error.message, c.with_system_text ? base + ": no such file or directory" : base);
  }
}

}  // namespace
}  // namespace storage

namespace storage {
namespace {

std::uintmax_t file_bytes(const std::string& path) {
  // With an error code the size call does not throw. A missing file then counts as 0 bytes, so
  // callers cannot tell it from an empty one.
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

TEST(ErrorOf, MarksOnlyAFullFileOrDiskAsOutOfSpace) {
  scratch_dir dir;
  auto conn = open_connection(dir.file("data.db"));
  ASSERT_TRUE(conn);
  // A real SQLITE_FULL: the file may not grow past two pages.
  ASSERT_TRUE(exec_script(conn->get(), "CREATE TABLE t (x); PRAGMA max_page_count = 2"));
  // At SQLite's usual page size of 4096 bytes, two pages hold 8192 bytes, and the schema and the
  // table already take one each, so 20000 more cannot fit.
  auto full = exec_script(conn->get(), "INSERT INTO t VALUES (zeroblob(20000))");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, SQLITE_FULL);
  EXPECT_TRUE(full.error().out_of_space);

  // Without a system error of ENOSPC or EDQUOT, no other code means it.
  const int others[] = {SQLITE_IOERR,    SQLITE_IOERR_WRITE, SQLITE_BUSY,
                        SQLITE_READONLY, SQLITE_CANTOPEN,    SQLITE_ERROR};
  // The connection's last failure is still the full file, so the mark must follow the code passed
  // in and not that earlier failure.
  for (const int rc : others) {
    SCOPED_TRACE(rc);
    EXPECT_FALSE(error_of(conn->get(), rc).out_of_space);
  }
}

TEST(CheckpointLog, CopiesTheLogIntoTheFileAndCutsItToNothing) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  auto writer = open_connection(path);
  auto other = open_connection(path);  // so that the writer is not the last to close
  ASSERT_TRUE(writer && other);
  ASSERT_TRUE(exec_script(writer->get(),
                          "PRAGMA journal_mode = WAL; CREATE TABLE t (x);"
                          "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);"));
  // Two small inserts stay far below the 1000 pages at which SQLite checkpoints by itself, so the
  // log still has content for the call below to copy.
  ASSERT_GT(file_bytes(path + "-wal"), 0U);

  auto done = checkpoint_log(writer->get());
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(file_bytes(path + "-wal"), 0U);
  // The log is empty now, so the 1 + 2 that the other connection adds up comes from the database
  // file itself.
  EXPECT_EQ(first_value(other->get(), "SELECT sum(x) FROM t"), "3");
  ASSERT_TRUE(exec_script(writer->get(), "INSERT INTO t VALUES (4)"));  // the log starts afresh
  EXPECT_EQ(first_value(other->get(), "SELECT sum(x) FROM t"), "7");
}

TEST(CheckpointLog, LeavesTheLogWhileAReaderStillUsesIt) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  auto writer = open_connection(path);
  auto reader = open_connection(path);
  ASSERT_TRUE(writer && reader);
  ASSERT_TRUE(exec_script(
      writer->get(), "PRAGMA journal_mode = WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1)"));
  // The reader's snapshot holds the log's pages up to here.
  ASSERT_TRUE(exec_script(reader->get(), "BEGIN; SELECT * FROM t"));
  // A plain BEGIN takes no snapshot; the reader's SELECT did. This row therefore lands in the log
  // behind that snapshot, and a checkpoint may not copy past the point a reader still uses.
  ASSERT_TRUE(exec_script(writer->get(), "INSERT INTO t VALUES (2)"));
  // Measured after the last write, so that a different size later could only come from the
  // checkpoint.
  const auto log_bytes = file_bytes(path + "-wal");

  const auto started = std::chrono::steady_clock::now();
  auto done = checkpoint_log(writer->get());
  // A log that is still in use is not a failure: the call reports success and leaves the work to a
  // later checkpoint.
  EXPECT_TRUE(done) << done.error().message;
  // One second is well under the connection's busy time-out of 5000 ms, so a checkpoint that sat
  // out that time-out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1))
      << "it waited for the reader";
  EXPECT_EQ(file_bytes(path + "-wal"), log_bytes);
  EXPECT_EQ(first_value(reader->get(), "SELECT sum(x) FROM t"), "1");
  // Ending the transaction drops the snapshot. The sum goes from 1 to 1 + 2 = 3, which shows that
  // the second row was kept although the log was not cut.
  ASSERT_TRUE(exec_script(reader->get(), "COMMIT"));
  EXPECT_EQ(first_value(reader->get(), "SELECT sum(x) FROM t"), "3");
}

TEST(CheckpointLog, DoesNothingToAFileNotInWalMode) {
  scratch_dir dir;
  const std::string path = dir.file("data.db");
  auto conn = open_connection(path);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(exec_script(conn->get(), "CREATE TABLE t (x); INSERT INTO t VALUES (1)"));
  // The file still has its rollback journal, for which SQLite treats a checkpoint as a successful
  // call with nothing to do.
  auto done = checkpoint_log(conn->get());
  EXPECT_TRUE(done) << done.error().message;
  // A log file here would mean that the call had switched the file's journal mode.
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  EXPECT_EQ(first_value(conn->get(), "SELECT x FROM t"), "1");
}

}  // namespace
}  // namespace storage
