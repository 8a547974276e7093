#pragma once

// The operations of the database tool on one database file. Each either does all of its work or
// none: on an error the file is as it was, and the error's message is meant for the person at
// the terminal. "Ours" means a file that this tool created: its SQLite header carries our
// application id, so the tool never writes into another program's database.
//
// Files the tool creates (a database, a backup) are readable by their owner only (mode 0600),
// since they hold the password hashes; a folder it creates for one is 0700. The roster is the
// exception: it is meant to be served, so it is 0644.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite.h"

namespace tools {

template <class T>
using result = storage::db_result<T>;

// The code of a refusal decided by the tool itself rather than reported by SQLite.
inline constexpr int refusal_code = -1;
[[nodiscard]] storage::db_error refusal(std::string message);

// What a path holds, as far as the tool is concerned. `empty` is a file of no bytes, or an SQLite
// file of no tables and no application id (what opening a missing path with SQLite leaves).
enum class file_kind { missing, empty, ours, foreign };
[[nodiscard]] file_kind inspect(const std::filesystem::path& path);

// The checks every name (of a user or an activity) passes before it is stored: not empty, valid
// UTF-8, no control characters, no blank (of any kind the page's trimming removes) at either
// end. `what` names the thing in the message ("user name").
[[nodiscard]] result<void> check_name(std::string_view what, std::string_view name);

// The roles a user may have; the page shows the role, nothing grants rights by it yet.
inline constexpr std::string_view roles[] = {"admin", "member"};
[[nodiscard]] result<void> check_role(std::string_view role);

// Passwords have at least this many characters (code points, not bytes).
inline constexpr std::size_t min_password_length = 8;
[[nodiscard]] result<void> check_password(std::string_view password);

struct activity_seed {
  std::string name;
  std::int64_t points = 0;
};

struct user_seed {
  std::string name;
  std::string role;
  std::string password;  // hashed before it is stored
};

// Creates a database of ours at `path` (missing or empty) with the schema, the given activities
// and users. The file is built under a temporary name beside `path` and moved into place only
// when complete, so a failure leaves no half-made database behind. Refuses a path that holds
// anything else. Creates the missing folders of the path (mode 0700).
[[nodiscard]] result<void> create_database(const std::filesystem::path& path,
                                           const std::vector<activity_seed>& activities,
                                           const std::vector<user_seed>& users);

// The stored spelling of the user whose name equals `name` without regard to ASCII letter case,
// if there is one; lets the tool refuse a taken name before it asks for a password.
[[nodiscard]] result<std::optional<std::string>> find_user(const std::filesystem::path& path,
                                                           std::string_view name);

// Adds a user and gives the number the table assigned. A name that differs from a stored one
// only in letter case is refused, as are names, roles and passwords that fail their checks.
[[nodiscard]] result<std::int64_t> add_user(const std::filesystem::path& path,
                                            const user_seed& user);

// Replaces the stored hash of the user of exactly that name.
[[nodiscard]] result<void> set_password(const std::filesystem::path& path, std::string_view name,
                                        std::string_view password);

// Renames the user of exactly that name; the number, role and hash stay. A change of letter
// case alone is allowed; a name taken by another user is refused.
[[nodiscard]] result<void> rename_user(const std::filesystem::path& path, std::string_view name,
                                       std::string_view new_name);

struct user_listing {
  std::int64_t uid = 0;
  std::string name;
  std::string role;
};
// Lists the users by number, without their hashes.
[[nodiscard]] result<std::vector<user_listing>> list_users(const std::filesystem::path& path);

// Adds an activity and gives its number. A name taken by another activity (without regard to
// letter case) is refused.
[[nodiscard]] result<std::int64_t> add_activity(const std::filesystem::path& path,
                                                const activity_seed& activity);

struct activity_listing {
  std::int64_t tid = 0;
  std::string name;
  std::int64_t points = 0;
};
[[nodiscard]] result<std::vector<activity_listing>> list_activities(
    const std::filesystem::path& path);

// Renames the activity numbered `tid`; its points and its completions stay.
[[nodiscard]] result<void> rename_activity(const std::filesystem::path& path, std::int64_t tid,
                                           std::string_view new_name);

// One completion. `number` is the row's own number in the table, which stays with the row while
// the service adds others, so a listing and a removal a moment later mean the same row.
struct completion_listing {
  std::int64_t number = 0;
  std::int64_t uid = 0;
  std::optional<std::string> user;  // nothing when no user has that number
  std::int64_t tid = 0;
  std::optional<std::string> activity;  // nothing when no activity has that number
  std::string time;
  std::int64_t points = 0;
};
// The completions, newest first (by their time, then by number), of the user of exactly the name
// `user` when one is given (refused when there is no such user), else of everybody.
[[nodiscard]] result<std::vector<completion_listing>> list_completions(
    const std::filesystem::path& path, const std::optional<std::string>& user);

// Removes the completion of that number and gives what it was.
[[nodiscard]] result<completion_listing> remove_completion(const std::filesystem::path& path,
                                                           std::int64_t number);

// Copies the database at `path` to `dest` through SQLite's online backup, in one step that reads
// one snapshot, so the copy is consistent while the service writes (in WAL mode it does not hold
// the writers up). `dest` must not exist; it appears only when the copy is complete and passes
// the integrity check. Missing folders of `dest` are made (mode 0700).
[[nodiscard]] result<void> backup(const std::filesystem::path& path,
                                  const std::filesystem::path& dest);

// Checks the integrity of the file and the tables the service reads (their columns, in order,
// with their types). Gives the problems found; none means the file is sound.
[[nodiscard]] result<std::vector<std::string>> check(const std::filesystem::path& path);

// Writes `dir`/roster.json, the users' numbers and names for the page, as a JSON array
// `[{"UID":1,"Name":"demo"},...]` sorted by number; never roles or hashes. Written under a
// temporary name and renamed into place, so a reader sees the old roster or the new one, with
// mode 0644 since the service serves it. Gives the number of users written. `dir` must exist.
[[nodiscard]] result<std::size_t> publish_roster(const std::filesystem::path& path,
                                                 const std::filesystem::path& dir);
// The roster's text for these users (in the order given).
[[nodiscard]] std::string roster_json(const std::vector<user_listing>& users);

// The activities of a demo household.
[[nodiscard]] std::vector<activity_seed> demo_activities();

// A random password of 16 characters in groups of four, from an alphabet without look-alikes
// (no 0/o/O, 1/l/I).
[[nodiscard]] std::string random_password();

// Parses a whole decimal number ("-5", "12"); nothing for anything else.
[[nodiscard]] std::optional<std::int64_t> parse_points(std::string_view text);

// "1 point", "2 points", "-1 point": the count with the word in the form it needs.
[[nodiscard]] std::string count_of(std::int64_t n, std::string_view one, std::string_view many);

}  // namespace tools
