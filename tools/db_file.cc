#include "tools/db_file.h"

#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>

#include "tools/schema_sql.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

// Our application id in the SQLite header ("SKDB"); the schema sets it.
constexpr std::uint32_t application_id = 0x534B4442;

struct close_connection {
  void operator()(sqlite3* c) const noexcept { sqlite3_close_v2(c); }
};
struct finalize_statement {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using connection_ptr = std::unique_ptr<sqlite3, close_connection>;
using statement_ptr = std::unique_ptr<sqlite3_stmt, finalize_statement>;

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Opens an existing file read-write without ever creating one.
outcome<connection_ptr> open_existing(const fs::path& path, int extra_flags = 0) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | extra_flags, nullptr);
  connection_ptr conn(raw);  // owned before any return: a failed open still hands back a handle
  if (rc != SQLITE_OK) {
    return outcome<connection_ptr>::failure("cannot open " + quoted(path) + ": " +
                                            (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  // The service may be writing at the same moment; wait for it as the service waits for us.
  sqlite3_busy_timeout(conn.get(), 5000);
  return conn;
}

// Opens a file that must be ours; refuses anything else before touching it.
outcome<connection_ptr> open_ours(const fs::path& path) {
  switch (inspect(path)) {
    case file_kind::missing:
      return outcome<connection_ptr>::failure(quoted(path) +
                                              " does not exist; create it with the init command");
    case file_kind::empty:
    case file_kind::foreign:
      return outcome<connection_ptr>::failure(
          quoted(path) + " is not a scorekeeper database; it was left as it is");
    case file_kind::ours:
      break;
  }
  return open_existing(path);
}

std::optional<std::string> exec(sqlite3* conn, const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(conn, sql, nullptr, nullptr, &message);
  std::unique_ptr<char, decltype(&sqlite3_free)> owned(message, &sqlite3_free);
  if (rc != SQLITE_OK) {
    return std::string(message ? message : sqlite3_errstr(rc));
  }
  return std::nullopt;
}

outcome<statement_ptr> prepare(sqlite3* conn, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  statement_ptr stmt(raw);
  if (rc != SQLITE_OK) {
    return outcome<statement_ptr>::failure(sqlite3_errmsg(conn));
  }
  return stmt;
}

void bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

outcome<std::string> hash_password(std::string_view password) {
  if (password.empty()) {
    return outcome<std::string>::failure("the password is empty");
  }
  if (sodium_init() < 0) {
    return outcome<std::string>::failure("libsodium could not be initialised");
  }
  std::array<char, crypto_pwhash_argon2id_STRBYTES> hash{};
  if (crypto_pwhash_argon2id_str(hash.data(), password.data(), password.size(),
                                 crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
                                 crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE) != 0) {
    return outcome<std::string>::failure("the password could not be hashed (out of memory?)");
  }
  return std::string(hash.data());
}

std::optional<std::string> check_user_fields(const user_seed& user) {
  if (user.name.empty()) {
    return "the user name is empty";
  }
  if (user.role.empty()) {
    return "the role is empty";
  }
  if (user.password.empty()) {
    return "the password is empty";
  }
  return std::nullopt;
}

// Inserts one user; the hash is made by the caller.
std::optional<std::string> insert_user(sqlite3* conn, const user_seed& user,
                                       const std::string& hash) {
  auto stmt = prepare(conn, "INSERT INTO users (name, password, role) VALUES (?, ?, ?)");
  if (!stmt.ok()) {
    return stmt.message();
  }
  bind_text(stmt.value().get(), 1, user.name);
  bind_text(stmt.value().get(), 2, hash);
  bind_text(stmt.value().get(), 3, user.role);
  const int rc = sqlite3_step(stmt.value().get());
  if (rc != SQLITE_DONE && sqlite3_extended_errcode(conn) == SQLITE_CONSTRAINT_UNIQUE) {
    return "a user named \"" + user.name + "\" exists already";
  }
  if (rc != SQLITE_DONE) {
    return std::string(sqlite3_errmsg(conn));
  }
  return std::nullopt;
}

std::optional<std::string> insert_activity(sqlite3* conn, const activity_seed& activity) {
  if (activity.name.empty()) {
    return "the activity name is empty";
  }
  auto stmt = prepare(conn, "INSERT INTO activities (name, points) VALUES (?, ?)");
  if (!stmt.ok()) {
    return stmt.message();
  }
  bind_text(stmt.value().get(), 1, activity.name);
  sqlite3_bind_int64(stmt.value().get(), 2, activity.points);
  if (sqlite3_step(stmt.value().get()) != SQLITE_DONE) {
    return std::string(sqlite3_errmsg(conn));
  }
  return std::nullopt;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  fs::remove(path.string() + "-wal", ec);
  fs::remove(path.string() + "-shm", ec);
  fs::remove(path.string() + "-journal", ec);
}

// Builds the complete database in `tmp`; closes it before returning so that its write-ahead log
// is folded back into the file.
std::optional<std::string> build(const fs::path& tmp, const std::vector<activity_seed>& activities,
                                 const std::vector<std::pair<user_seed, std::string>>& users) {
  auto conn = open_existing(tmp, SQLITE_OPEN_CREATE);
  if (!conn.ok()) {
    return conn.message();
  }
  sqlite3* c = conn.value().get();
  if (auto err = exec(c, schema_sql)) {
    return "cannot create the schema: " + *err;
  }
  if (auto err = exec(c, "BEGIN")) {
    return *err;
  }
  for (const activity_seed& a : activities) {
    if (auto err = insert_activity(c, a)) {
      return err;
    }
  }
  for (const auto& [user, hash] : users) {
    if (auto err = insert_user(c, user, hash)) {
      return err;
    }
  }
  if (auto err = exec(c, "COMMIT")) {
    return *err;
  }
  sqlite3* raw = conn.value().release();
  if (sqlite3_close(raw) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(raw);
    sqlite3_close_v2(raw);
    return "cannot close the new database: " + message;
  }
  return std::nullopt;
}

}  // namespace

file_kind inspect(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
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
  // it (a hot journal is rolled back on open).
  std::array<unsigned char, 100> header{};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) {
    return file_kind::foreign;
  }
  static constexpr char magic[] = "SQLite format 3";  // with its NUL: 16 bytes
  if (std::memcmp(header.data(), magic, sizeof magic) != 0) {
    return file_kind::foreign;
  }
  const std::uint32_t id = (std::uint32_t{header[68]} << 24) | (std::uint32_t{header[69]} << 16) |
                           (std::uint32_t{header[70]} << 8) | std::uint32_t{header[71]};
  return id == application_id ? file_kind::ours : file_kind::foreign;
}

outcome<done> create_database(const fs::path& path, const std::vector<activity_seed>& activities,
                              const std::vector<user_seed>& users) {
  const file_kind kind = inspect(path);
  if (kind == file_kind::ours) {
    return outcome<done>::failure(quoted(path) +
                                  " already holds a scorekeeper database; it was left as it is");
  }
  if (kind == file_kind::foreign) {
    return outcome<done>::failure(
        quoted(path) + " exists and is not a scorekeeper database; it was left as it is");
  }
  // SQLite would take a log or journal left beside the path by an earlier, deleted database for
  // this one's and replay it into the new file. The service leaves them behind when it is killed.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const fs::path leftover = path.string() + suffix;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(leftover, ec))) {
      return outcome<done>::failure(quoted(leftover) +
                                    " is left over from an earlier database at this path; remove "
                                    "it (it is of no use without that database) and try again");
    }
  }
  // Hash first: it is the slow part, and a bad password should fail before any file exists.
  std::vector<std::pair<user_seed, std::string>> hashed;
  for (const user_seed& user : users) {
    if (auto err = check_user_fields(user)) {
      return outcome<done>::failure(*err);
    }
    auto hash = hash_password(user.password);
    if (!hash.ok()) {
      return outcome<done>::failure(hash.message());
    }
    hashed.emplace_back(user, hash.value());
  }
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      return outcome<done>::failure("cannot create the folder " + quoted(path.parent_path()) +
                                    ": " + ec.message());
    }
  }
  const fs::path tmp = path.string() + ".new-" + std::to_string(::getpid());
  remove_quietly(tmp);
  if (auto err = build(tmp, activities, hashed)) {
    remove_quietly(tmp);
    return outcome<done>::failure(*err);
  }
  // link() refuses to replace a file that appeared meanwhile; only an empty file is replaced.
  const int rc = kind == file_kind::missing ? ::link(tmp.c_str(), path.c_str())
                                            : ::rename(tmp.c_str(), path.c_str());
  const int saved = errno;
  remove_quietly(tmp);
  if (rc != 0) {
    return outcome<done>::failure("cannot put the new database at " + quoted(path) + ": " +
                                  std::strerror(saved));
  }
  return done{};
}

outcome<bool> has_user(const fs::path& path, std::string_view name) {
  auto conn = open_ours(path);
  if (!conn.ok()) {
    return outcome<bool>::failure(conn.message());
  }
  auto stmt = prepare(conn.value().get(), "SELECT 1 FROM users WHERE name = ?");
  if (!stmt.ok()) {
    return outcome<bool>::failure(stmt.message());
  }
  bind_text(stmt.value().get(), 1, name);
  const int rc = sqlite3_step(stmt.value().get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    return outcome<bool>::failure(sqlite3_errmsg(conn.value().get()));
  }
  return rc == SQLITE_ROW;
}

outcome<std::int64_t> add_user(const fs::path& path, const user_seed& user) {
  if (auto err = check_user_fields(user)) {
    return outcome<std::int64_t>::failure(*err);
  }
  auto conn = open_ours(path);
  if (!conn.ok()) {
    return outcome<std::int64_t>::failure(conn.message());
  }
  auto hash = hash_password(user.password);
  if (!hash.ok()) {
    return outcome<std::int64_t>::failure(hash.message());
  }
  if (auto err = insert_user(conn.value().get(), user, hash.value())) {
    return outcome<std::int64_t>::failure(*err);
  }
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(conn.value().get()));
}

outcome<done> set_password(const fs::path& path, std::string_view name, std::string_view password) {
  auto conn = open_ours(path);
  if (!conn.ok()) {
    return outcome<done>::failure(conn.message());
  }
  auto hash = hash_password(password);
  if (!hash.ok()) {
    return outcome<done>::failure(hash.message());
  }
  auto stmt = prepare(conn.value().get(), "UPDATE users SET password = ? WHERE name = ?");
  if (!stmt.ok()) {
    return outcome<done>::failure(stmt.message());
  }
  bind_text(stmt.value().get(), 1, hash.value());
  bind_text(stmt.value().get(), 2, name);
  if (sqlite3_step(stmt.value().get()) != SQLITE_DONE) {
    return outcome<done>::failure(sqlite3_errmsg(conn.value().get()));
  }
  if (sqlite3_changes(conn.value().get()) == 0) {
    return outcome<done>::failure("there is no user named \"" + std::string(name) + "\"");
  }
  return done{};
}

outcome<std::vector<user_listing>> list_users(const fs::path& path) {
  using result = outcome<std::vector<user_listing>>;
  auto conn = open_ours(path);
  if (!conn.ok()) {
    return result::failure(conn.message());
  }
  auto stmt = prepare(conn.value().get(), "SELECT uid, name, role FROM users ORDER BY uid");
  if (!stmt.ok()) {
    return result::failure(stmt.message());
  }
  std::vector<user_listing> users;
  int rc;
  while ((rc = sqlite3_step(stmt.value().get())) == SQLITE_ROW) {
    sqlite3_stmt* s = stmt.value().get();
    auto text = [s](int column) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
      return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
    };
    users.push_back({sqlite3_column_int64(s, 0), text(1), text(2)});
  }
  if (rc != SQLITE_DONE) {
    return result::failure(sqlite3_errmsg(conn.value().get()));
  }
  return users;
}

outcome<std::int64_t> add_activity(const fs::path& path, const activity_seed& activity) {
  if (activity.name.empty()) {
    return outcome<std::int64_t>::failure("the activity name is empty");
  }
  auto conn = open_ours(path);
  if (!conn.ok()) {
    return outcome<std::int64_t>::failure(conn.message());
  }
  if (auto err = insert_activity(conn.value().get(), activity)) {
    return outcome<std::int64_t>::failure(*err);
  }
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(conn.value().get()));
}

std::vector<activity_seed> demo_activities() {
  return {
      {"Wash the dishes", 10},    {"Take out the rubbish", 5}, {"Vacuum the living room", 15},
      {"Water the plants", 3},    {"Cook dinner", 20},         {"Go for a 30-minute run", 10},
      {"Read for 20 minutes", 5},
  };
}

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
    password += alphabet[randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()))];
  }
  return password;
}

std::optional<std::int64_t> parse_points(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end) {
    return std::nullopt;
  }
  return value;
}

}  // namespace tools
