/*
 * Creates, edits, lists, checks and backs up the SQLite database that the service reads, and
 * writes the list of users as a JSON roster. Work on an existing database goes through open_ours,
 * which classifies the file by its raw header before SQLite may open it; edits then run in one
 * write transaction that a returned error rolls back. A new database or backup is built under a
 * temporary name beside its destination and moved there only when complete and closed. No
 * connection is kept between calls, and failures come back as db_error values, our own made by
 * refusal and SQLite's often given context on the way.
 */
#include "tools/db_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <utility>
#include <variant>

#include "base/unique_fd.h"
#include "json/utf8.h"
#include "json/writer.h"
#include "tools/schema_sql.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using storage::connection_ptr;
using storage::db_error;
using storage::statement_ptr;

// Our application id in the SQLite header ("SKDB"); the schema sets it.
constexpr std::uint32_t application_id = 0x534B4442;

// For messages only: a quote inside the text is not escaped, so the result does not belong in SQL
// or JSON.
std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Changes the message alone and keeps the code, so a caller can still tell a refusal from an
// SQLite error after the context is added.
db_error with_context(std::string context, db_error error) {
  error.message = std::move(context) + ": " + error.message;
  return error;
}

// Opens an existing file read-write without ever creating one.
result<connection_ptr> open_existing(const fs::path& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  connection_ptr conn(raw);  // a failed open still hands back a handle that must be closed
  if (rc != SQLITE_OK) {
    // The error is read from the handle while it is still open: conn closes it only after the
    // return value has been built.
    return with_context("cannot open " + in_quotes(path.string()), storage::error_of(raw, rc));
  }
  // The service may be writing at the same moment; wait for it as the service waits for us.
  if (auto set = storage::exec_script(conn.get(), "PRAGMA busy_timeout = 5000"); !set) {
    return set.error();
  }
  return conn;
}

// Opens a file that must be ours; refuses anything else before touching it.
result<connection_ptr> open_ours(const fs::path& path) {
  switch (inspect(path)) {
    case file_kind::missing:
      return refusal(in_quotes(path.string()) +
                     " does not exist; create it with the init or demo command");
    // An empty file is refused like a foreign one, because only create_database may fill it;
    // opened here it would show no tables.
    case file_kind::empty:
    case file_kind::foreign:
      return refusal(in_quotes(path.string()) +
                     " is not a scorekeeper database; it was left as it is");
    case file_kind::ours:
      break;
  }
  return open_existing(path);
}

// A statement's parameters, in order.
using parameter = std::variant<std::int64_t, std::string_view>;

// Prepares the SQL and binds the values by position. SQLite counts parameters from 1, so the index
// is raised before each bind. The list must match the question marks in number and order: SQLite
// reads a parameter left unbound as NULL and reports no error.
result<statement_ptr> statement(sqlite3* conn, std::string_view sql,
                                std::initializer_list<parameter> parameters) {
  auto stmt = storage::prepare(conn, sql);
  if (!stmt) {
    return stmt.error();
  }
  int index = 0;
  for (const parameter& p : parameters) {
    ++index;
    auto bound =
        std::visit([&](auto value) { return storage::bind(stmt->get(), index, value); }, p);
    if (!bound) {
      return bound.error();
    }
  }
  return stmt;
}

// Runs a statement that gives no rows.
result<void> run(sqlite3* conn, std::string_view sql, std::initializer_list<parameter> parameters) {
  auto stmt = statement(conn, sql, parameters);
  if (!stmt) {
    return stmt.error();
  }
  // One step is enough, since an INSERT, UPDATE or DELETE without a RETURNING clause does all its
  // work in the first one.
  if (auto done = storage::step(stmt->get()); !done) {
    return done.error();
  }
  return {};
}

// Calls `each` with the statement positioned on every row in turn.
template <class Fn>
result<void> for_each_row(sqlite3* conn, std::string_view sql,
                          std::initializer_list<parameter> parameters, Fn each) {
  auto stmt = statement(conn, sql, parameters);
  if (!stmt) {
    return stmt.error();
  }
  for (;;) {
    // A step can fail after some rows have already gone to `each`, so a caller must drop what it
    // has collected when this returns an error.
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

// Returns a copy that outlives the row: SQLite may reuse a column's memory at the next step or
// when the statement is finalized.
std::string text_at(sqlite3_stmt* stmt, int column) {
  return std::string(storage::read_cell_value(stmt, column).bytes);
}
// Keeps NULL apart from an empty text, which matters for the joined names in completion_columns.
std::optional<std::string> optional_text_at(sqlite3_stmt* stmt, int column) {
  const storage::column_cell cell = storage::read_cell_value(stmt, column);
  if (cell.kind == storage::storage_class::null) {
    return std::nullopt;
  }
  return std::string(cell.bytes);
}
std::int64_t integer_at(sqlite3_stmt* stmt, int column) {
  return storage::read_cell_value(stmt, column).integer;
}

// Runs `body` inside one write transaction, taken at once so that its reads and writes see the
// same file; commits when it succeeds and rolls back otherwise, so a refusal changes nothing.
template <class T, class Fn>
result<T> in_transaction(sqlite3* conn, Fn body) {
  // When the write lock cannot be had, the body never runs and there is nothing to roll back.
  if (auto begun = storage::exec_script(conn, "BEGIN IMMEDIATE"); !begun) {
    return begun.error();
  }
  result<T> outcome = body();
  if (outcome) {
    if (auto committed = storage::exec_script(conn, "COMMIT"); committed) {
      return outcome;
    } else {
      // A failed COMMIT turns the success into its error and falls through to the ROLLBACK,
      // because SQLite can leave the transaction open after it, for instance when the database is
      // busy.
      outcome = committed.error();
    }
  }
  (void)storage::exec_script(conn, "ROLLBACK");  // the failure above is the one to report
  return outcome;
}

// The first row's text of a one-column query, if there is a row.
result<std::optional<std::string>> first_text(sqlite3* conn, std::string_view sql,
                                              std::initializer_list<parameter> parameters) {
  // The result has two layers: an error means that the query failed, an empty optional that it ran
  // and gave no row. Callers test them one after the other.
  std::optional<std::string> found;
  auto read = for_each_row(conn, sql, parameters, [&](sqlite3_stmt* s) {
    // Later rows are stepped over rather than cutting the query short, so an error in reading them
    // is still reported.
    if (!found) {
      found = text_at(s, 0);
    }
  });
  if (!read) {
    return read.error();
  }
  return found;
}

result<std::string> hash_password(std::string_view password) {
  // add_user and set_password have checked this already, to refuse before opening the database;
  // checking here as well means that no path can store the hash of a password that breaks the
  // rule.
  if (auto ok = check_password(password); !ok) {
    return ok.error();
  }
  // sodium_init gives 0 the first time and 1 when it has run before, so only a negative value is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) {
    return refusal("libsodium could not be initialised");
  }
  // The array takes libsodium's printable form, which carries the salt and the cost settings along
  // with the hash. One text column therefore holds all that a later verification needs, and the
  // same password gives a different text each time.
  std::array<char, crypto_pwhash_argon2id_STRBYTES> hash{};
  if (crypto_pwhash_argon2id_str(hash.data(), password.data(), password.size(),
                                 crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
                                 crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE) != 0) {
    return refusal("the password could not be hashed (out of memory?)");
  }
  // Built from the pointer alone, so the string ends at the first NUL and the unused tail of the
  // array is left out.
  return std::string(hash.data());
}

// Reports the first field that fails, in the order name, role, password. It needs no database, so
// callers run it before they open or create a file.
result<void> check_user_fields(const user_seed& user) {
  if (auto ok = check_name("user name", user.name); !ok) {
    return ok;
  }
  if (auto ok = check_role(user.role); !ok) {
    return ok;
  }
  return check_password(user.password);
}

// Refuses a user name that another user (not `except_uid`) has in any letter case.
result<void> refuse_taken_user_name(sqlite3* conn, std::string_view name,
                                    std::int64_t except_uid = -1) {
  // NOCASE folds the ASCII letters, so Ann and ANN collide. SQLite hands out row ids from 1
  // upwards, so the default of -1 leaves none of those out of the search.
  auto taken = first_text(conn, "SELECT name FROM users WHERE name = ? COLLATE NOCASE AND uid <> ?",
                          {name, except_uid});
  if (!taken) {
    return taken.error();
  }
  if (!*taken) {
    return {};
  }
  std::string message = "a user named " + in_quotes(**taken) + " exists already";
  // The stored spelling is the one quoted above, so asking for ann when Ann exists needs the extra
  // words to make sense.
  if (**taken != name) {
    message += " (names that differ only in letter case are the same name)";
  }
  return refusal(message);
}

// The same rule as for user names, but the message also gives the tid, by which activities are
// addressed in rename_activity.
result<void> refuse_taken_activity_name(sqlite3* conn, std::string_view name,
                                        std::int64_t except_tid = -1) {
  std::optional<activity_listing> taken;
  auto read = for_each_row(
      conn, "SELECT tid, name FROM activities WHERE name = ? COLLATE NOCASE AND tid <> ?",
      {name, except_tid}, [&](sqlite3_stmt* s) {
        if (!taken) {
          // The message uses only the tid and the name; the 0 merely fills the points field.
          taken = activity_listing{integer_at(s, 0), text_at(s, 1), 0};
        }
      });
  if (!read) {
    return read.error();
  }
  if (!taken) {
    return {};
  }
  return refusal("an activity named " + in_quotes(taken->name) + " exists already (tid " +
                 std::to_string(taken->tid) + ")");
}

// Call it inside in_transaction: the name check and the INSERT are two statements, and only the
// write lock keeps another connection from adding the same name between them. The row gets `hash`,
// never the plain password that the seed also carries.
result<void> insert_user(sqlite3* conn, const user_seed& user, const std::string& hash) {
  if (auto free = refuse_taken_user_name(conn, user.name); !free) {
    return free;
  }
  // The uid is left out, so SQLite assigns it; add_user reads it back from the connection.
  return run(conn, "INSERT INTO users (name, password, role) VALUES (?, ?, ?)",
             {user.name, hash, user.role});
}

// Needs the caller's transaction for the same reason as insert_user, and likewise leaves the tid
// to SQLite.
result<void> insert_activity(sqlite3* conn, const activity_seed& activity) {
  if (auto free = refuse_taken_activity_name(conn, activity.name); !free) {
    return free;
  }
  return run(conn, "INSERT INTO activities (name, points) VALUES (?, ?)",
             {activity.name, activity.points});
}

// Errors are dropped, and a file that is not there is no error, so this can run before a build as
// well as after a failed one. Give it temporary names only: deleting the log files of a database
// in use would lose what has been committed to them.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  fs::remove(path.string() + "-wal", ec);
  fs::remove(path.string() + "-shm", ec);
  fs::remove(path.string() + "-journal", ec);
}

// Makes `folder` and any missing folders above it, each readable by its owner only.
result<void> make_folders(const fs::path& folder) {
  std::error_code ec;
  // The empty path ends the recursion for relative paths: a/b asks for a, which asks for the empty
  // path. A link to a folder counts as a folder.
  if (folder.empty() || fs::is_directory(folder, ec)) {
    return {};
  }
  // Parents come first, as mkdir makes one level at a time. With only a present, a/b/c makes a/b
  // and then a/b/c.
  if (auto above = make_folders(folder.parent_path()); !above) {
    return above;
  }
  // EEXIST is accepted because another process may have made the folder since the test above. If a
  // plain file has the name instead, creating something inside it fails later with its own
  // message.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return refusal("cannot create the folder " + in_quotes(folder.string()) + ": " +
                   std::strerror(errno));
  }
  return {};
}

// A new, empty file readable by its owner only, so that SQLite, which gives its log files the
// database file's mode, never makes a copy of the hashes that others could read.
result<void> create_private_file(const fs::path& path) {
  // O_EXCL fails on anything that already has the name, a symbolic link included, so the file is
  // known to be new. The descriptor closes on return and leaves zero bytes, which SQLite accepts
  // as a database without tables.
  base::unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return refusal("cannot create " + in_quotes(path.string()) + ": " + std::strerror(errno));
  }
  return {};
}

// Refuses a path that SQLite would pair with log files left by an earlier database: it would
// replay them into the new file. The service leaves them behind when it is killed.
result<void> refuse_leftover_logs(const fs::path& path) {
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const fs::path leftover = path.string() + suffix;
    std::error_code ec;
    // Asks about the name itself and not what it points to, so a dangling symbolic link counts as
    // a leftover too.
    if (fs::exists(fs::symlink_status(leftover, ec))) {
      return refusal(in_quotes(leftover.string()) +
                     " is left over from an earlier database at this path; remove it (it is of "
                     "no use without that database) and try again");
    }
  }
  return {};
}

// Closes a connection and reports a failure to close, which would leave its log unfolded.
result<void> close_checked(connection_ptr conn, const fs::path& path) {
  // Ownership leaves the smart pointer here, so that the handle is not closed a second time when
  // conn goes away.
  sqlite3* raw = conn.release();
  if (const int rc = sqlite3_close(raw); rc != SQLITE_OK) {
    // sqlite3_close refuses with SQLITE_BUSY while a statement is unfinished and leaves the handle
    // valid. The error has to be copied out before sqlite3_close_v2 gives the handle up.
    db_error error = storage::error_of(raw, rc);
    sqlite3_close_v2(raw);
    return with_context("cannot close " + in_quotes(path.string()), std::move(error));
  }
  return {};
}

// Builds the complete database in the empty file `tmp`; closes it before returning so that its
// write-ahead log is folded back into the file.
result<void> build(const fs::path& tmp, const std::vector<activity_seed>& activities,
                   const std::vector<std::pair<user_seed, std::string>>& users) {
  auto conn = open_existing(tmp);
  if (!conn) {
    return conn.error();
  }
  sqlite3* c = conn->get();
  if (auto made = storage::exec_script(c, schema_sql); !made) {
    return with_context("cannot create the schema", made.error());
  }
  // Each insert sees the rows before it, so duplicates within the given lists are found here: the
  // activities Dinner and dinner fail on the second. One transaction also spares a commit for
  // every row.
  auto filled = in_transaction<void>(c, [&]() -> result<void> {
    for (const activity_seed& a : activities) {
      if (auto added = insert_activity(c, a); !added) {
        return added;
      }
    }
    for (const auto& [user, hash] : users) {
      if (auto added = insert_user(c, user, hash); !added) {
        return added;
      }
    }
    return {};
  });
  // On an early return conn closes the handle by itself, and create_database then deletes the
  // unfinished file.
  if (!filled) {
    return filled;
  }
  return close_checked(std::move(*conn), tmp);
}

// Puts the finished file `tmp` at `path`; link() refuses to replace a file that appeared
// meanwhile, and only an empty file is ever replaced (by rename).
result<void> move_into_place(const fs::path& tmp, const fs::path& path, bool replace) {
  const int rc = replace ? ::rename(tmp.c_str(), path.c_str()) : ::link(tmp.c_str(), path.c_str());
  // Saved at once, since the file removals that follow may overwrite errno.
  const int saved = errno;
  // After link() the file has two names and this drops the temporary one; the data stays under
  // `path`. After rename() the temporary name is already gone and the call finds nothing to
  // remove.
  remove_quietly(tmp);
  if (rc != 0) {
    return refusal("cannot put the new file at " + in_quotes(path.string()) + ": " +
                   std::strerror(saved));
  }
  return {};
}

// In the same folder, so that link() and rename() stay within one file system, where they work.
// The process id keeps two runs apart: process 4211 turns scores.db into scores.db.new-4211.
fs::path temporary_beside(const fs::path& path) {
  return path.string() + ".new-" + std::to_string(::getpid());
}

// The code point that starts at `p` (a valid sequence of `length` bytes).
std::uint32_t code_point(const unsigned char* p, std::size_t length) {
  if (length == 1) {
    return p[0];
  }
  // The lead byte loses its length bits, and each further byte adds six bits. For C3 A9 the length
  // is 2, the mask 0xFF >> 3 is 0x1F and the start is 3; then (3 << 6) | 0x29 gives 0xE9, the
  // letter é.
  std::uint32_t cp = p[0] & (0xFFu >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    cp = (cp << 6) | (p[i] & 0x3Fu);
  }
  return cp;
}

// What String.prototype.trim() removes, which the page applies to names.
bool is_blank(std::uint32_t cp) {
  // The set must stay equal to JavaScript's: U+FEFF is in it, while U+200B, just past the range
  // that ends at U+200A, is not.
  return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

// C0 and C1 controls, DEL, and the line and paragraph separators: a name is one line.
bool is_control(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

// Pads to four digits and grows beyond that, as in U+0009 and U+1F600. Even eight digits with the
// prefix and the NUL need only 11 of the 16 bytes.
std::string code_point_text(std::uint32_t cp) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "U+%04X", static_cast<unsigned>(cp));
  return digits;
}

// The code points of `text`, or the offset of the first byte that is not valid UTF-8.
struct decoded {
  std::vector<std::uint32_t> code_points;
  // Counted in bytes from 0. When it is set, code_points holds only what came before the bad byte
  // and must not be taken for the whole text.
  std::optional<std::size_t> bad_offset;
};
decoded decode(std::string_view text) {
  decoded out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  for (const auto* at = p; at < end;) {
    const std::size_t length = *at < 0x80 ? 1 : json::utf8_sequence_length(at, end);
    // A length of 0 has to end the loop, since adding it to `at` would never move on.
    if (length == 0) {
      out.bad_offset = static_cast<std::size_t>(at - p);
      return out;
    }
    out.code_points.push_back(code_point(at, length));
    at += length;
  }
  return out;
}

// The column numbers follow the SELECT list in completion_columns, and the values follow the field
// order of completion_listing; a change to one needs the same change in the others.
completion_listing completion_at(sqlite3_stmt* s) {
  return {integer_at(s, 0),       integer_at(s, 1), optional_text_at(s, 2), integer_at(s, 3),
          optional_text_at(s, 4), text_at(s, 5),    integer_at(s, 6)};
}

// The LEFT JOINs keep a completion whose user or activity no longer exists and give NULL for the
// name; a plain join would hide it. The text ends in a space so that a WHERE or ORDER BY can be
// appended directly.
constexpr std::string_view completion_columns =
    "SELECT h.rowid, h.uid, u.name, h.taskid, a.name, h.time, h.pointsGained FROM history AS h "
    "LEFT JOIN users AS u ON u.uid = h.uid LEFT JOIN activities AS a ON a.tid = h.taskid ";

// The tables the service reads, with their columns in the order it reads them.
struct expected_column {
  // Views that own nothing: in expected_tables they point at literals, in check at vectors that
  // must outlive them.
  std::string_view name;
  std::string_view type;
  bool primary_key;
};
struct expected_table {
  std::string_view name;
  std::vector<expected_column> columns;
};
const std::vector<expected_table>& expected_tables() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<expected_table> tables = {
      {"users",
       {{"name", "TEXT", false},
        {"password", "TEXT", false},
        {"uid", "INTEGER", true},
        {"role", "TEXT", false}}},
      {"activities",
       {{"tid", "INTEGER", true}, {"name", "TEXT", false}, {"points", "INTEGER", false}}},
      {"history",
       {{"uid", "INTEGER", false},
        {"taskid", "INTEGER", false},
        {"time", "TEXT", false},
        {"pointsGained", "INTEGER", false}}},
  };
  return tables;
}

// Writes the columns as they would stand in SQL, for example (tid INTEGER PRIMARY KEY, name TEXT,
// points INTEGER).
std::string describe(const std::vector<expected_column>& columns) {
  std::string out = "(";
  for (const expected_column& c : columns) {
    if (out.size() > 1) {
      out += ", ";
    }
    out += std::string(c.name) + " " + std::string(c.type);
    if (c.primary_key) {
      out += " PRIMARY KEY";
    }
  }
  return out + ")";
}

// Letter case is ignored in names and types, as SQLite itself ignores it in both.
bool same_column(const expected_column& a, const expected_column& b) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
      // The inner cast is needed because std::tolower is undefined for negative values, which a
      // plain char above 0x7F can be.
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return out;
  };
  return lower(a.name) == lower(b.name) && lower(a.type) == lower(b.type) &&
         a.primary_key == b.primary_key;
}

// A write may take only part of the bytes: if 4 of 10 go out, the loop comes round with the other
// 6. An interrupted call is repeated, and a count of 0 is treated as a failure so that the loop
// cannot spin without progress.
result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return refusal(std::string("cannot write: ") + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// The code marks a message of our own, as opposed to an error from SQLite. Returning a bare
// db_error lets the same call serve functions with different result types.
db_error refusal(std::string message) { return db_error{refusal_code, std::move(message)}; }

// Sorts a path into missing, empty, foreign or ours by reading bytes only, so it changes nothing.
// Whatever cannot be read or recognised ends up foreign, which callers refuse; the two outcomes
// that allow a file to be created or replaced need positive evidence.
file_kind inspect(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Tested before `ec`, because looking up a file that does not exist may set the error code as
  // well.
  if (status.type() == fs::file_type::not_found) {
    return file_kind::missing;
  }
  if (ec || status.type() != fs::file_type::regular) {
    return file_kind::foreign;
  }
  if (fs::file_size(path, ec) == 0 && !ec) {
    return file_kind::empty;
  }
  // Read the header ourselves: opening somebody else's file through SQLite could already change
  // it (a hot journal is rolled back on open). The first page's b-tree header follows the file
  // header at byte 100.
  std::array<unsigned char, 108> header{};
  std::ifstream in(path, std::ios::binary);
  // Fewer than 108 bytes cannot be a database, whose smallest page is 512 bytes, so a short file
  // is foreign and not empty.
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) {
    return file_kind::foreign;
  }
  static constexpr char magic[] = "SQLite format 3";  // with its NUL: 16 bytes
  if (std::memcmp(header.data(), magic, sizeof magic) != 0) {
    return file_kind::foreign;
  }
  // The id is stored at byte 68 with the highest byte first: 53 4B 44 42 reads as 0x534B4442. Each
  // byte is widened before its shift, as a shift by 24 in a signed int could overflow.
  const std::uint32_t id = (std::uint32_t{header[68]} << 24) | (std::uint32_t{header[69]} << 16) |
                           (std::uint32_t{header[70]} << 8) | std::uint32_t{header[71]};
  if (id == application_id) {
    return file_kind::ours;
  }
  // A leaf table page with no cells: the schema table lists nothing, so no table, index, view or
  // trigger exists and no row can be lost by replacing the file.
  const bool no_schema_entries = header[100] == 0x0D && header[103] == 0 && header[104] == 0;
  // A file with some other application id stays foreign even without tables, since another program
  // has claimed it.
  return id == 0 && no_schema_entries ? file_kind::empty : file_kind::foreign;
}

// `what` names the field in the messages, as in "the user name is empty". The UTF-8 test has to
// come before the character tests, which need the complete list of code points.
result<void> check_name(std::string_view what, std::string_view name) {
  const std::string subject = "the " + std::string(what);
  if (name.empty()) {
    return refusal(subject + " is empty");
  }
  const decoded text = decode(name);
  if (text.bad_offset) {
    return refusal(subject + " is not valid UTF-8 (at byte " +
                   std::to_string(*text.bad_offset + 1) + ")");
  }
  // Controls are looked for before blanks, so a leading tab is reported as U+0009 and not as a
  // blank. The position in the message counts characters from 1.
  for (std::size_t i = 0; i < text.code_points.size(); ++i) {
    if (is_control(text.code_points[i])) {
      return refusal(subject + " holds a control character (" +
                     code_point_text(text.code_points[i]) + " at character " +
                     std::to_string(i + 1) + ")");
    }
  }
  // front() and back() are valid here: a name that is not empty and is valid UTF-8 has at least
  // one code point.
  const bool starts_blank = is_blank(text.code_points.front());
  if (starts_blank || is_blank(text.code_points.back())) {
    return refusal(subject + " " + in_quotes(name) + (starts_blank ? " starts" : " ends") +
                   " with a blank; the page removes blanks around a name, so it must have none");
  }
  return {};
}

// Matches the exact spelling, letter case included. The list for the message grows during the
// search, so it is complete exactly when no role has matched.
result<void> check_role(std::string_view role) {
  std::string known;
  for (std::string_view r : roles) {
    if (r == role) {
      return {};
    }
    known += known.empty() ? "" : ", ";
    known += r;
  }
  if (role.empty()) {
    return refusal("the role is empty; it is one of: " + known);
  }
  return refusal("the role " + in_quotes(role) + " is not one of: " + known);
}

result<void> check_password(std::string_view password) {
  // The length is counted in characters as far as possible: pässword is 8 characters in 9 bytes
  // and counts as 8.
  const decoded text = decode(password);
  // Invalid UTF-8 is allowed (the hash takes bytes); it is then counted by bytes.
  const std::size_t length = text.bad_offset ? password.size() : text.code_points.size();
  const std::string needs =
      "it needs at least " + std::to_string(min_password_length) + " characters";
  if (length == 0) {
    return refusal("the password is empty; " + needs);
  }
  if (length < min_password_length) {
    return refusal("the password is too short (" +
                   count_of(static_cast<std::int64_t>(length), "character", "characters") + "); " +
                   needs);
  }
  return {};
}

// The order matters: everything that can be refused from the arguments is refused before a folder
// or file is made, and `path` itself is touched only by the last step. A failure while building
// therefore leaves it as it was, though new folders may remain.
result<void> create_database(const fs::path& path, const std::vector<activity_seed>& activities,
                             const std::vector<user_seed>& users) {
  const file_kind kind = inspect(path);
  if (kind == file_kind::ours) {
    return refusal(in_quotes(path.string()) +
                   " already holds a scorekeeper database; it was left as it is");
  }
  if (kind == file_kind::foreign) {
    return refusal(in_quotes(path.string()) +
                   " exists and is not a scorekeeper database; it was left as it is");
  }
  // This protects the empty case too: a database whose first tables are still in its write-ahead
  // log can look empty by its header, and the log found here stops it from being replaced.
  if (auto clean = refuse_leftover_logs(path); !clean) {
    return clean;
  }
  for (const activity_seed& a : activities) {
    if (auto ok = check_name("activity name", a.name); !ok) {
      return ok;
    }
  }
  // Hash first: it is the slow part, and a bad password should fail before any file exists.
  std::vector<std::pair<user_seed, std::string>> hashed;
  for (const user_seed& user : users) {
    if (auto ok = check_user_fields(user); !ok) {
      return ok;
    }
    auto hash = hash_password(user.password);
    if (!hash) {
      return hash.error();
    }
    hashed.emplace_back(user, *hash);
  }
  // A bare file name has no parent and goes into the current folder, so there is nothing to make.
  if (path.has_parent_path()) {
    if (auto made = make_folders(path.parent_path()); !made) {
      return made;
    }
  }
  const fs::path tmp = temporary_beside(path);
  // A killed run that had the same process id may have left this name behind, and the exclusive
  // create below would then fail.
  remove_quietly(tmp);
  if (auto made = create_private_file(tmp); !made) {
    return made;
  }
  if (auto built = build(tmp, activities, hashed); !built) {
    remove_quietly(tmp);
    return built;
  }
  return move_into_place(tmp, path, kind == file_kind::empty);
}

// Ignores letter case and returns the stored spelling, so ann finds Ann. The lookups in
// set_password, rename_user and list_completions do not ask for NOCASE themselves, so the stored
// spelling is the one to give them.
result<std::optional<std::string>> find_user(const fs::path& path, std::string_view name) {
  auto conn = open_ours(path);
  if (!conn) {
    return conn.error();
  }
  return first_text(conn->get(), "SELECT name FROM users WHERE name = ? COLLATE NOCASE", {name});
}

result<std::int64_t> add_user(const fs::path& path, const user_seed& user) {
  if (auto ok = check_user_fields(user); !ok) {
    return ok.error();
  }
  auto conn = open_ours(path);
  if (!conn) {
    return conn.error();
  }
  // Hashed before the transaction begins, so that this slow step does not hold the write lock and
  // keep the service waiting.
  auto hash = hash_password(user.password);
  if (!hash) {
    return hash.error();
  }
  sqlite3* c = conn->get();
  // The uid is the table's integer primary key and thus its row id, which is why the last inserted
  // row id is the new uid. SQLite keeps that value per connection, so inserts by the service
  // cannot alter it.
  return in_transaction<std::int64_t>(c, [&]() -> result<std::int64_t> {
    if (auto added = insert_user(c, user, *hash); !added) {
      return added.error();
    }
    // In place: a db_error could be made from an integer too.
    return result<std::int64_t>(boost::system::in_place_value, sqlite3_last_insert_rowid(c));
  });
}

result<void> set_password(const fs::path& path, std::string_view name, std::string_view password) {
  if (auto ok = check_password(password); !ok) {
    return ok;
  }
  auto conn = open_ours(path);
  if (!conn) {
    return conn.error();
  }
  // As in add_user, the slow step comes before the write lock is taken.
  auto hash = hash_password(password);
  if (!hash) {
    return hash.error();
  }
  sqlite3* c = conn->get();
  return in_transaction<void>(c, [&]() -> result<void> {
    if (auto changed = run(c, "UPDATE users SET password = ? WHERE name = ?", {*hash, name});
        !changed) {
      return changed;
    }
    // SQLite counts the rows that the UPDATE matched, even if their value stays the same, so 0 can
    // only mean that no user has this name.
    if (sqlite3_changes(c) == 0) {
      return refusal("there is no user named " + in_quotes(name));
    }
    return {};
  });
}

result<void> rename_user(const fs::path& path, std::string_view name, std::string_view new_name) {
  if (auto ok = check_name("new user name", new_name); !ok) {
    return ok;
  }
  // An exact comparison, so a change of letter case alone is not stopped here.
  if (name == new_name) {
    return refusal("the user is named " + in_quotes(name) + " already");
  }
  auto conn = open_ours(path);
  if (!conn) {
    return conn.error();
  }
  sqlite3* c = conn->get();
  return in_transaction<void>(c, [&]() -> result<void> {
    // Looked up inside the transaction, so the uid still belongs to this user when the check and
    // the UPDATE use it.
    std::optional<std::int64_t> uid;
    auto found = for_each_row(c, "SELECT uid FROM users WHERE name = ?", {name},
                              [&](sqlite3_stmt* s) { uid = integer_at(s, 0); });
    if (!found) {
      return found;
    }
    if (!uid) {
      return refusal("there is no user named " + in_quotes(name));
    }
    // Leaving out the user's own uid allows Ann to become ann; without it the user would collide
    // with their own old name.
    if (auto free = refuse_taken_user_name(c, new_name, *uid); !free) {
      return free;
    }
    return run(c, "UPDATE users SET name = ? WHERE uid = ?", {new_name, *uid});
  });
}

// The password column is not selected, so the hashes stay in the database. A single SELECT sees
// one state of the file and needs no transaction of its own.
result<std::vector<user_listing>> list_users(const fs::path& path) {
  auto conn = open_ours(path);
  if (!conn) {
    return conn.error();
  }
  std::vector<user_listing> users;
  auto read = for_each_row(conn->get(), "SELECT uid, name, role FROM users ORDER BY uid", {},
                           [&](sqlite3_stmt* s) {
                             users.push_back({integer_at(s, 0), text_at(s, 1), text_at(s, 2)});
                           });
  if (!read) {
    return read.error();
  }
  return users;
}

// Only the name is checked; the points are stored as given, zero and negative values included.
// Returns the new tid, which is the row id, as in add_user.
result<std::int64_t> add_activity(const fs::path& path, const activity_seed& activity) {
  if (auto ok = check_name("activity name", activity.name); !ok) {
    return ok.error();
  }
  auto conn = open_ours(path);
  if (!conn) {
    return conn.error();
  }
  sqlite3* c = conn->get();
  return in_transaction<std::int64_t>(c, [&]() -> result<std::int64_t> {
    if (auto added = insert_activity(c, activity); !added) {
      return added.error();
    }
    // In place: a db_error could be made from an integer too.
    return result<std::int64_t>(boost::system::in_place_value, sqlite3_last_insert_rowid(c));
  });
}

result<std::vector<activity_listing>> list_activities(const fs::path& path) {
  auto conn = open_ours(path);
  if (!conn) {
    return conn.error();
  }
  std::vector<activity_listing> activities;
  auto read =
      for_each_row(conn->get(), "SELECT tid, name, points FROM activities ORDER BY tid", {},
                   [&](sqlite3_stmt* s) {
                     activities.push_back({integer_at(s, 0), text_at(s, 1), integer_at(s, 2)});
                   });
  if (!read) {
    return read.error();
  }
  return activities;
}

result<void> rename_activity(const fs::path& path, std::int64_t tid, std::string_view new_name) {
  if (auto ok = check_name("new activity name", new_name); !ok) {
    return ok;
  }
  auto conn = open_ours(path);
  if (!conn) {
    return conn.error();
  }
  sqlite3* c = conn->get();
  return in_transaction<void>(c, [&]() -> result<void> {
    auto old = first_text(c, "SELECT name FROM activities WHERE tid = ?", {tid});
    if (!old) {
      return old.error();
    }
    // The first star opens the result and the second the optional: here the query has worked but
    // found no row with this tid.
    if (!*old) {
      return refusal("there is no activity with tid " + std::to_string(tid));
    }
    if (**old == new_name) {
      return refusal("the activity is named " + in_quotes(new_name) + " already");
    }
    // The activity's own tid is left out of the search, so a change of letter case alone goes
    // through.
    if (auto free = refuse_taken_activity_name(c, new_name, tid); !free) {
      return free;
    }
    return run(c, "UPDATE activities SET name = ? WHERE tid = ?", {new_name, tid});
  });
}

result<std::vector<completion_listing>> list_completions(const fs::path& path,
                                                         const std::optional<std::string>& user) {
  auto conn = open_ours(path);
  if (!conn) {
    return conn.error();
  }
  sqlite3* c = conn->get();
  std::vector<completion_listing> completions;
  auto collect = [&](sqlite3_stmt* s) { completions.push_back(completion_at(s)); };
  // Newest first. The time column is TEXT, so it is ordered as text; among equal times the higher
  // row id comes first, which keeps the order the same from call to call.
  const std::string order = "ORDER BY h.time DESC, h.rowid DESC";
  result<void> read;
  if (user) {
    std::optional<std::int64_t> uid;
    auto found = for_each_row(c, "SELECT uid FROM users WHERE name = ?", {*user},
                              [&](sqlite3_stmt* s) { uid = integer_at(s, 0); });
    if (!found) {
      return found.error();
    }
    // An unknown user is refused, while a known user without completions gives an empty list, so a
    // mistyped name does not look like an idle user.
    if (!uid) {
      return refusal("there is no user named " + in_quotes(*user));
    }
    read = for_each_row(c, std::string(completion_columns) + "WHERE h.uid = ? " + order, {*uid},
                        collect);
  } else {
    // Without a user the list also holds completions whose user no longer exists.
    read = for_each_row(c, std::string(completion_columns) + order, {}, collect);
  }
  if (!read) {
    return read.error();
  }
  return completions;
}

// `number` is the row id that list_completions gives as the first field of each entry.
result<completion_listing> remove_completion(const fs::path& path, std::int64_t number) {
  auto conn = open_ours(path);
  if (!conn) {
    return conn.error();
  }
  sqlite3* c = conn->get();
  return in_transaction<completion_listing>(c, [&]() -> result<completion_listing> {
    // Read before the DELETE, so that the caller can be told what was removed. Both run in one
    // transaction, so the row returned is the row deleted.
    std::optional<completion_listing> found;
    auto read = for_each_row(c, std::string(completion_columns) + "WHERE h.rowid = ?", {number},
                             [&](sqlite3_stmt* s) { found = completion_at(s); });
    if (!read) {
      return read.error();
    }
    if (!found) {
      return refusal("there is no completion numbered " + std::to_string(number));
    }
    if (auto removed = run(c, "DELETE FROM history WHERE rowid = ?", {number}); !removed) {
      return removed.error();
    }
    return *found;
  });
}

// The source is opened first, so a wrong source is refused before anything is made at the
// destination.
result<void> backup(const fs::path& path, const fs::path& dest) {
  auto source = open_ours(path);
  if (!source) {
    return source.error();
  }
  std::error_code ec;
  // Looks at the name itself, so even a dangling symbolic link at the destination counts as
  // existing.
  if (fs::exists(fs::symlink_status(dest, ec))) {
    return refusal(in_quotes(dest.string()) + " exists; a backup never replaces a file");
  }
  if (auto clean = refuse_leftover_logs(dest); !clean) {
    return clean;
  }
  if (dest.has_parent_path()) {
    if (auto made = make_folders(dest.parent_path()); !made) {
      return made;
    }
  }
  const fs::path tmp = temporary_beside(dest);
  remove_quietly(tmp);
  if (auto made = create_private_file(tmp); !made) {
    return made;
  }
  // In a lambda so that each early return closes the target connection before the temporary file
  // is removed below.
  auto copied = [&]() -> result<void> {
    auto target = open_existing(tmp);
    if (!target) {
      return target.error();
    }
    sqlite3* to = target->get();
    sqlite3_backup* copy = sqlite3_backup_init(to, "main", source->get(), "main");
    if (copy == nullptr) {
      return with_context("cannot start the backup", storage::error_of(to, sqlite3_errcode(to)));
    }
    // All pages in one step: the source is read in one transaction, so the copy is one snapshot
    // of it, whatever the service commits meanwhile.
    const int stepped = sqlite3_backup_step(copy, -1);
    // Called whatever the step returned, as it frees the backup object. It gives SQLITE_OK when
    // the step merely found the database busy or locked; the error below then takes the step's
    // code instead.
    const int finished = sqlite3_backup_finish(copy);
    if (stepped != SQLITE_DONE) {
      return with_context("the backup failed",
                          storage::error_of(to, finished != SQLITE_OK ? finished : stepped));
    }
    auto verdict = first_text(to, "PRAGMA integrity_check", {});
    if (!verdict) {
      return verdict.error();
    }
    // An intact file gives the single row "ok". Otherwise the first problem goes into the message,
    // and a missing row also counts as a failure.
    if (*verdict != "ok") {
      return refusal("the copy fails the integrity check: " + verdict->value_or(""));
    }
    // Closing folds the log back into the file, so it must be done before the file is moved
    // without its log.
    return close_checked(std::move(*target), tmp);
  }();
  if (!copied) {
    remove_quietly(tmp);
    return copied;
  }
  return move_into_place(tmp, dest, false);
}

// What is wrong with the database comes back as text in the list, and an empty list means that
// nothing was found. An error means that the check itself could not be carried out.
result<std::vector<std::string>> check(const fs::path& path) {
  auto conn = open_ours(path);
  if (!conn) {
    return conn.error();
  }
  sqlite3* c = conn->get();
  std::vector<std::string> problems;
  auto integrity = for_each_row(c, "PRAGMA integrity_check", {}, [&](sqlite3_stmt* s) {
    if (std::string line = text_at(s, 0); line != "ok") {
      problems.push_back("integrity: " + line);
    }
  });
  if (!integrity) {
    return integrity.error();
  }
  for (const expected_table& table : expected_tables()) {
    std::vector<std::string> names;  // owns the texts the columns below point into
    std::vector<std::string> types;
    std::vector<bool> keys;
    // pk is 0 for a column outside the primary key and otherwise its place in the key, so any
    // other value counts as a key.
    auto read = for_each_row(c, "SELECT name, type, pk FROM pragma_table_info(?) ORDER BY cid",
                             {table.name}, [&](sqlite3_stmt* s) {
                               names.push_back(text_at(s, 0));
                               types.push_back(text_at(s, 1));
                               keys.push_back(integer_at(s, 2) != 0);
                             });
    if (!read) {
      return read.error();
    }
    std::vector<expected_column> found;
    // The views are taken only after all rows are in: a push_back may move the strings and would
    // leave earlier views dangling.
    for (std::size_t i = 0; i < names.size(); ++i) {
      found.push_back({names[i], types[i], keys[i]});
    }
    if (found.empty()) {
      problems.push_back("schema: the table " + std::string(table.name) + " is missing");
      continue;
    }
    // The sizes are compared first because std::equal takes no end for the second list and would
    // read past it. Position counts: the same columns in another order are reported.
    const bool same = found.size() == table.columns.size() &&
                      std::equal(found.begin(), found.end(), table.columns.begin(), same_column);
    if (!same) {
      problems.push_back("schema: the table " + std::string(table.name) + " has the columns " +
                         describe(found) + "; the service reads " + describe(table.columns));
    }
  }
  return problems;
}

// Two users give [{"UID":1,"Name":"Ann"},{"UID":2,"Name":"Bob"}], and none give []. append_quoted
// supplies the quotes around the name.
std::string roster_json(const std::vector<user_listing>& users) {
  std::string out = "[";
  for (const user_listing& u : users) {
    if (out.size() > 1) {
      out += ',';
    }
    out += "{\"UID\":" + std::to_string(u.uid) + ",\"Name\":";
    json::append_quoted(out, u.name);
    out += '}';
  }
  return out + "]";
}

// Writes a temporary file in the same folder and renames it over the old roster, so a client reads
// either the old list or the new one, never half of one. Returns the number of users written.
result<std::size_t> publish_roster(const fs::path& path, const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    return refusal(in_quotes(dir.string()) + " is not a folder");
  }
  // Read before any file is made, so a database that is refused leaves the folder unchanged.
  auto users = list_users(path);
  if (!users) {
    return users.error();
  }
  const fs::path target = dir / "roster.json";
  const fs::path tmp = dir / (".roster.json.new-" + std::to_string(::getpid()));
  fs::remove(tmp, ec);
  // The lambda's end closes the descriptor, so the file is complete and closed before the rename.
  auto written = [&]() -> result<void> {
    base::unique_fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid()) {
      return refusal("cannot create " + in_quotes(tmp.string()) + ": " + std::strerror(errno));
    }
    // Served to every client: readable by all whatever the umask.
    if (::fchmod(fd.get(), 0644) != 0) {
      return refusal("cannot set the mode of " + in_quotes(tmp.string()) + ": " +
                     std::strerror(errno));
    }
    if (auto ok = write_all(fd.get(), roster_json(*users)); !ok) {
      return ok;
    }
    // Forces the data to disk before the rename, so that a crash cannot leave the final name on a
    // file whose content was never stored.
    if (::fsync(fd.get()) != 0) {
      return refusal("cannot write " + in_quotes(tmp.string()) + ": " + std::strerror(errno));
    }
    return {};
  }();
  if (written && ::rename(tmp.c_str(), target.c_str()) != 0) {
    written = refusal("cannot put the roster at " + in_quotes(target.string()) + ": " +
                      std::strerror(errno));
  }
  if (!written) {
    fs::remove(tmp, ec);
    return written.error();
  }
  return result<std::size_t>(boost::system::in_place_value, users->size());
}

std::vector<activity_seed> demo_activities() {
  return {
      {"Wash the dishes", 10},    {"Take out the rubbish", 5}, {"Vacuum the living room", 15},
      {"Water the plants", 3},    {"Cook dinner", 20},         {"Go for a 30-minute run", 10},
      {"Read for 20 minutes", 5},
  };
}

// Gives 16 random characters in groups of four, 19 with the dashes, which go in before characters
// 4, 8 and 12 counted from 0. An empty string means that libsodium could not start, so the caller
// must test for it.
std::string random_password() {
  static constexpr std::string_view alphabet =
      "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  if (sodium_init() < 0) {
    return {};
  }
  std::string password;
  for (int i = 0; i < 16; ++i) {
    if (i > 0 && i % 4 == 0) {
      password += '-';
    }
    // randombytes_uniform gives each index below the size the same chance, which a plain remainder
    // of a random number would not.
    password += alphabet[randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()))];
  }
  return password;
}

// The whole text must be one decimal number: 10 and -5 are taken, while +5, 5x, a leading blank
// and a value beyond 64 bits give nullopt.
std::optional<std::int64_t> parse_points(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end) {
    return std::nullopt;
  }
  return value;
}

// Both 1 and -1 take the singular, so -1 gives "-1 point" and 0 gives "0 points" for those two
// words.
std::string count_of(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 || n == -1 ? one : many);
}

}  // namespace tools
