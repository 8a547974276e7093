#pragma once

// The operations of the database tool on the records of one database file: making the file, its
// users, activities and completions. Each either does all of its work or none: on an error the
// file is as it was, and the error's message is meant for the person at the terminal. The ones
// that only read accept a file the service reads that is not yet ours; the ones that write need
// ours (see open_database in db_access.h).
//
// A database the tool creates is readable by its owner only (mode 0600), since it holds the
// password hashes; a folder it creates for one is 0700.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db_tool/db_access.h"

namespace db_tool {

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
// if there is one; lets the tool refuse a taken name, or a file it may not change (with
// access::write), before it asks for a password.
[[nodiscard]] result<std::optional<std::string>> find_user(const std::filesystem::path& path,
                                                           std::string_view name, access mode);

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
// the service adds others, so a listing and a removal a moment later mean the same row; from
// schema version 2 on, no other completion ever gets the number of a removed one.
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

// Removes the completion of that number and gives what it was. The file must be at schema
// version 2, whose triggers keep a removed completion's number from ever being given to another.
// A completion that is half of an undo pair (undo_pairs.h) is refused unless `with_partner`, which
// removes both (and is refused for a completion without a partner); a removal that would change
// how other completions pair is refused. Gives the completions removed, in number order.
[[nodiscard]] result<std::vector<completion_listing>> remove_completion(
    const std::filesystem::path& path, std::int64_t number, bool with_partner);

// The activities of a demo household.
[[nodiscard]] std::vector<activity_seed> demo_activities();

// A random password of 16 characters in groups of four, from an alphabet without look-alikes
// (no 0/o/O, 1/l/I).
[[nodiscard]] std::string random_password();

}  // namespace db_tool
