#pragma once

// The operations of the database tool on one database file. Each either does all of its work or
// none: on an error the file is as it was, and the error carries a message meant for the person
// at the terminal. "Ours" means a file that this tool created: its SQLite header carries our
// application id, so the tool never writes into another program's database.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tools {

// Either a value or a message for the user; `ok` tells which.
template <class T>
class outcome {
 public:
  outcome(T value) : value_(std::move(value)) {}  // NOLINT: implicit, like a return value
  static outcome failure(std::string message) {
    outcome o;
    o.message_ = std::move(message);
    return o;
  }
  [[nodiscard]] bool ok() const { return value_.has_value(); }
  [[nodiscard]] const T& value() const { return *value_; }
  [[nodiscard]] T& value() { return *value_; }
  [[nodiscard]] const std::string& message() const { return message_; }

 private:
  outcome() = default;
  std::optional<T> value_;
  std::string message_;
};

struct done {};

// What a path holds, as far as the tool is concerned.
enum class file_kind { missing, empty, ours, foreign };
[[nodiscard]] file_kind inspect(const std::filesystem::path& path);

struct activity_seed {
  std::string name;
  std::int64_t points = 0;
};

struct user_seed {
  std::string name;
  std::string role;
  std::string password;  // hashed before it is stored
};

// Creates a database of ours at `path` (missing or an empty file) with the schema, the given
// activities and users. The file is built under a temporary name beside `path` and moved into
// place only when complete, so a failure leaves no half-made database behind. Refuses a path
// that already holds anything but an empty file. Creates the parent folder when it is missing.
[[nodiscard]] outcome<done> create_database(const std::filesystem::path& path,
                                            const std::vector<activity_seed>& activities,
                                            const std::vector<user_seed>& users);

// Whether a user of that name exists; lets the tool refuse before it asks for a password.
[[nodiscard]] outcome<bool> has_user(const std::filesystem::path& path, std::string_view name);

// Adds a user and gives the number the table assigned. A taken name is refused.
[[nodiscard]] outcome<std::int64_t> add_user(const std::filesystem::path& path,
                                             const user_seed& user);

// Replaces the stored hash of an existing user.
[[nodiscard]] outcome<done> set_password(const std::filesystem::path& path, std::string_view name,
                                         std::string_view password);

struct user_listing {
  std::int64_t uid = 0;
  std::string name;
  std::string role;
};
// Lists the users by number, without their hashes.
[[nodiscard]] outcome<std::vector<user_listing>> list_users(const std::filesystem::path& path);

// Adds an activity and gives its number.
[[nodiscard]] outcome<std::int64_t> add_activity(const std::filesystem::path& path,
                                                 const activity_seed& activity);

// The activities of a demo household.
[[nodiscard]] std::vector<activity_seed> demo_activities();

// A random password of 16 characters in groups of four, from an alphabet without look-alikes
// (no 0/o/O, 1/l/I).
[[nodiscard]] std::string random_password();

// Parses a whole decimal number of points ("-5", "12"); nothing for anything else.
[[nodiscard]] std::optional<std::int64_t> parse_points(std::string_view text);

}  // namespace tools
