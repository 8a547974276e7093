/*
 * Creates a scorekeeper database and carries out the commands that list and change its users,
 * activities and completions. A changing command checks its input first, opens the file for
 * writing, and then does its lookups and changes in one write transaction, so a refusal at any
 * step leaves the data as it was. The listing commands open the file for reading and copy the rows
 * out before the connection closes. A new database is instead built completely in a temporary file
 * and only then moved to its path. Names are kept unique regardless of letter case by a query made
 * in the same transaction as the insert or update that follows it.
 */
#include "db_tool/db_file.h"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include "db_tool/db_schema.h"
#include "db_tool/field_rules.h"
#include "db_tool/passwords.h"
#include "db_tool/undo_pairs.h"

namespace db_tool {
namespace {

namespace fs = std::filesystem;
using storage::connection_ptr;

// The database at `path` for a command that reads or writes it (see open_database).
result<database> open_for(const fs::path& path, access mode, std::int64_t min_version = 1) {
  return open_database(path, mode, min_version);
}

// Checks the password again although the callers have done so already, so that no password is
// hashed here without passing the rules.
result<std::string> checked_hash(std::string_view password) {
  if (auto ok = check_password(password); !ok) {
    return ok.error();
  }
  return hash_password(password);
}

// Stops at the first field that breaks a rule, in the order name, role, password, so one message
// is given even when several are wrong.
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
  // The default of -1 is meant to match no user, so that every row is compared. A rename passes
  // the user's own uid, which lets "ann" become "Ann" without clashing with itself. NOCASE folds
  // only the ASCII letters: "Ann" and "ann" clash, "É" and "é" do not.
  auto taken = first_text(conn, "SELECT name FROM users WHERE name = ? COLLATE NOCASE AND uid <> ?",
                          {name, except_uid});
  // `taken` has two layers: the result fails when the query fails, and the optional inside it is
  // empty when the name is free.
  if (!taken) {
    return taken.error();
  }
  if (!*taken) {
    return {};
  }
  std::string message = "a user named " + in_quotes(**taken) + " exists already";
  // Asking for "ann" when "Ann" exists adds the explanation, since the two names shown would
  // otherwise look different; an identical spelling needs none.
  if (**taken != name) {
    message += " (names that differ only in letter case are the same name)";
  }
  return refusal(message);
}

result<void> refuse_taken_activity_name(sqlite3* conn, std::string_view name,
                                        std::int64_t except_tid = -1) {
  std::optional<activity_listing> taken;
  auto read = for_each_row(
      conn, "SELECT tid, name FROM activities WHERE name = ? COLLATE NOCASE AND tid <> ?",
      {name, except_tid}, [&](sqlite3_stmt* s) {
        // The loop over the rows cannot be stopped from here, so only the first match is kept if a
        // database holds several. The points are not read, hence the 0.
        if (!taken) {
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

// Must run inside the caller's write transaction: between the check and the insert another program
// could otherwise add the same name. The hash comes ready made, so the slow hashing does not
// happen while the lock is held.
result<void> insert_user(sqlite3* conn, const user_seed& user, const std::string& hash) {
  if (auto free = refuse_taken_user_name(conn, user.name); !free) {
    return free;
  }
  return run(conn, "INSERT INTO users (name, password, role) VALUES (?, ?, ?)",
             {user.name, hash, user.role});
}

result<void> insert_activity(sqlite3* conn, const activity_seed& activity) {
  if (auto free = refuse_taken_activity_name(conn, activity.name); !free) {
    return free;
  }
  return run(conn, "INSERT INTO activities (name, points) VALUES (?, ?)",
             {activity.name, activity.points});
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
  // A failure from here on leaves a half-made file behind; create_database removes it.
  if (auto made = storage::exec_script(c, base_schema()); !made) {
    return with_context("cannot create the schema", made.error());
  }
  auto filled = in_transaction<void>(c, [&]() -> result<void> {
    if (auto stepped = apply_steps(c, 1); !stepped) {
      return stepped.error();
    }
    // Each insert sees the ones before it, so two seeds named "Read" and "read" make the second
    // one fail, and with it the whole build.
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
  if (!filled) {
    return filled;
  }
  // The connection is handed over and closed here, so `c` must not be used after this line.
  return close_checked(std::move(*conn), tmp);
}

// Reads the columns by position, so it must keep step with the order in completion_columns. The
// names of the user and the activity are optional because the joins give NULL when the row they
// refer to is gone.
completion_listing completion_at(sqlite3_stmt* s) {
  return {integer_at(s, 0),       integer_at(s, 1), optional_text_at(s, 2), integer_at(s, 3),
          optional_text_at(s, 4), text_at(s, 5),    integer_at(s, 6)};
}

// The left joins keep completions whose user or activity no longer exists; plain joins would hide
// them. The space at the end lets callers append WHERE or ORDER BY directly.
constexpr std::string_view completion_columns =
    "SELECT h.rowid, h.uid, u.name, h.taskid, a.name, h.time, h.pointsGained FROM history AS h "
    "LEFT JOIN users AS u ON u.uid = h.uid LEFT JOIN activities AS a ON a.tid = h.taskid ";

}  // namespace

// Goes from cheap checks to lasting effects: look at the path, check the names, hash the
// passwords, build beside the path, move into place. Until the move, nothing is written at `path`
// itself.
result<void> create_database(const fs::path& path, const std::vector<activity_seed>& activities,
                             const std::vector<user_seed>& users) {
  const file_kind kind = inspect(path);
  if (kind == file_kind::sqlite) {
    auto existing = open_database(path, access::read);
    if (existing && existing->facts.kind == database_kind::ours) {
      return refusal(in_quotes(path.string()) +
                     " already holds a scorekeeper database; it was left as it is");
    }
    if (existing && existing->facts.kind == database_kind::serviceable) {
      return refusal(in_quotes(path.string()) +
                     " already holds a database the service reads; it was left as it is (" +
                     program_name() + " check " + path.string() + " tells what it lacks)");
    }
    // Another program's database ends up here, because open_database refuses it; its message is
    // passed on as it is.
    if (!existing) {
      return existing.error();
    }
    return refusal(in_quotes(path.string()) +
                   " exists and is not a scorekeeper database; it was left as it is");
  }
  // `sqlite` has returned above, and refuse_kind gives a refusal for each of the kinds left, so
  // its result can be dereferenced.
  if (kind != file_kind::missing && kind != file_kind::empty) {
    return *refuse_kind(path, kind);
  }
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
    auto hash = checked_hash(user.password);
    if (!hash) {
      return hash.error();
    }
    hashed.emplace_back(user, *hash);
  }
  auto started = start_file_beside(path);
  if (!started) {
    return started.error();
  }
  const fs::path tmp = *started;
  // remove_quietly also takes away the log files that SQLite may have made beside the temporary
  // file.
  if (auto built = build(tmp, activities, hashed); !built) {
    remove_quietly(tmp);
    return built;
  }
  // The kind seen at the start decides. If the path was missing then, a file that appeared during
  // the hashing is refused and not overwritten; only a path that held an empty file is replaced.
  return move_into_place(tmp, path, kind == file_kind::empty);
}

// Gives the name as it is stored, so "ANN" finds "ann", and nothing when there is no such user.
// With access::write it also fails on a file that a changing command could not use.
result<std::optional<std::string>> find_user(const fs::path& path, std::string_view name,
                                             access mode) {
  auto conn = open_for(path, mode);
  if (!conn) {
    return conn.error();
  }
  return first_text(conn->conn.get(), "SELECT name FROM users WHERE name = ? COLLATE NOCASE",
                    {name});
}

result<std::int64_t> add_user(const fs::path& path, const user_seed& user) {
  if (auto ok = check_user_fields(user); !ok) {
    return ok.error();
  }
  auto conn = open_for(path, access::write);
  if (!conn) {
    return conn.error();
  }
  // Hashing comes after the opening, so an unusable file fails quickly, and before the
  // transaction, so the write lock is held only for the insert.
  auto hash = checked_hash(user.password);
  if (!hash) {
    return hash.error();
  }
  sqlite3* c = conn->conn.get();
  return in_transaction<std::int64_t>(c, [&]() -> result<std::int64_t> {
    // The uid is read straight after the insert, on the same connection: SQLite keeps the last
    // rowid per connection, and a later insert would replace it.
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
  auto conn = open_for(path, access::write);
  if (!conn) {
    return conn.error();
  }
  auto hash = checked_hash(password);
  if (!hash) {
    return hash.error();
  }
  sqlite3* c = conn->conn.get();
  return in_transaction<void>(c, [&]() -> result<void> {
    // There is no NOCASE here, so the column's own collation applies, by default an exact match:
    // "ANN" would not change the password of "ann". find_user gives the stored spelling.
    if (auto changed = run(c, "UPDATE users SET password = ? WHERE name = ?", {*hash, name});
        !changed) {
      return changed;
    }
    // SQLite counts every row the UPDATE matched, even if its value stayed the same, so 0 means
    // that no user has this name.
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
  // Compares exactly, so a change of letter case alone goes on to the database.
  if (name == new_name) {
    return refusal("the user is named " + in_quotes(name) + " already");
  }
  auto conn = open_for(path, access::write);
  if (!conn) {
    return conn.error();
  }
  sqlite3* c = conn->conn.get();
  return in_transaction<void>(c, [&]() -> result<void> {
    std::optional<std::int64_t> uid;
    auto found = for_each_row(c, "SELECT uid FROM users WHERE name = ?", {name},
                              [&](sqlite3_stmt* s) { uid = integer_at(s, 0); });
    if (!found) {
      return found;
    }
    if (!uid) {
      return refusal("there is no user named " + in_quotes(name));
    }
    // The user's own uid is left out of the search; without that, renaming "ann" to "Ann" would be
    // refused as taken by the user being renamed.
    if (auto free = refuse_taken_user_name(c, new_name, *uid); !free) {
      return free;
    }
    return run(c, "UPDATE users SET name = ? WHERE uid = ?", {new_name, *uid});
  });
}

result<std::vector<user_listing>> list_users(const fs::path& path) {
  auto conn = open_for(path, access::read);
  if (!conn) {
    return conn.error();
  }
  std::vector<user_listing> users;
  // The values are copied row by row, because SQLite's text is valid only until the next step. If
  // reading fails partway, the rows gathered so far are dropped and the error is returned.
  auto read = for_each_row(conn->conn.get(), "SELECT uid, name, role FROM users ORDER BY uid", {},
                           [&](sqlite3_stmt* s) {
                             users.push_back({integer_at(s, 0), text_at(s, 1), text_at(s, 2)});
                           });
  if (!read) {
    return read.error();
  }
  return users;
}

result<std::int64_t> add_activity(const fs::path& path, const activity_seed& activity) {
  if (auto ok = check_name("activity name", activity.name); !ok) {
    return ok.error();
  }
  // Name and points are checked before the file is opened, so bad input is reported without
  // touching the database.
  if (auto ok = check_points(activity.points); !ok) {
    return ok.error();
  }
  auto conn = open_for(path, access::write);
  if (!conn) {
    return conn.error();
  }
  sqlite3* c = conn->conn.get();
  return in_transaction<std::int64_t>(c, [&]() -> result<std::int64_t> {
    if (auto added = insert_activity(c, activity); !added) {
      return added.error();
    }
    // In place: a db_error could be made from an integer too.
    return result<std::int64_t>(boost::system::in_place_value, sqlite3_last_insert_rowid(c));
  });
}

result<std::vector<activity_listing>> list_activities(const fs::path& path) {
  auto conn = open_for(path, access::read);
  if (!conn) {
    return conn.error();
  }
  std::vector<activity_listing> activities;
  auto read =
      for_each_row(conn->conn.get(), "SELECT tid, name, points FROM activities ORDER BY tid", {},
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
  auto conn = open_for(path, access::write);
  if (!conn) {
    return conn.error();
  }
  sqlite3* c = conn->conn.get();
  return in_transaction<void>(c, [&]() -> result<void> {
    // The old name is read inside the transaction, so the activity cannot vanish or be renamed by
    // another program before the update. It serves to tell an unknown tid from a name that would
    // not change.
    auto old = first_text(c, "SELECT name FROM activities WHERE tid = ?", {tid});
    if (!old) {
      return old.error();
    }
    if (!*old) {
      return refusal("there is no activity with tid " + std::to_string(tid));
    }
    if (**old == new_name) {
      return refusal("the activity is named " + in_quotes(new_name) + " already");
    }
    if (auto free = refuse_taken_activity_name(c, new_name, tid); !free) {
      return free;
    }
    return run(c, "UPDATE activities SET name = ? WHERE tid = ?", {new_name, tid});
  });
}

result<std::vector<completion_listing>> list_completions(const fs::path& path,
                                                         const std::optional<std::string>& user) {
  auto conn = open_for(path, access::read);
  if (!conn) {
    return conn.error();
  }
  sqlite3* c = conn->conn.get();
  std::vector<completion_listing> completions;
  auto collect = [&](sqlite3_stmt* s) { completions.push_back(completion_at(s)); };
  // Completions with the same time are ordered by rowid, highest first, so the listing has a fixed
  // order even when times repeat.
  const std::string order = "ORDER BY h.time DESC, h.rowid DESC";
  result<void> read;
  if (user) {
    std::optional<std::int64_t> uid;
    auto found = for_each_row(c, "SELECT uid FROM users WHERE name = ?", {*user},
                              [&](sqlite3_stmt* s) { uid = integer_at(s, 0); });
    if (!found) {
      return found.error();
    }
    // An unknown name is refused, so it cannot be mistaken for a user who has no completions, for
    // whom the list is empty.
    if (!uid) {
      return refusal("there is no user named " + in_quotes(*user));
    }
    read = for_each_row(c, std::string(completion_columns) + "WHERE h.uid = ? " + order, {*uid},
                        collect);
  } else {
    read = for_each_row(c, std::string(completion_columns) + order, {}, collect);
  }
  if (!read) {
    return read.error();
  }
  return completions;
}

result<std::vector<completion_listing>> remove_completion(const fs::path& path, std::int64_t number,
                                                          bool with_partner) {
  // Needs schema version 2, unlike the other changing commands here, which accept version 1.
  auto conn = open_for(path, access::write, 2);
  if (!conn) {
    return conn.error();
  }
  sqlite3* c = conn->conn.get();
  using listings = std::vector<completion_listing>;
  // Lookup, pairing and deletion share the write transaction, so the pairs are judged on the same
  // rows that are then deleted.
  return in_transaction<listings>(c, [&]() -> result<listings> {
    std::optional<completion_listing> found;
    auto read = for_each_row(c, std::string(completion_columns) + "WHERE h.rowid = ?", {number},
                             [&](sqlite3_stmt* s) { found = completion_at(s); });
    if (!read) {
      return read.error();
    }
    if (!found) {
      return refusal("there is no completion numbered " + std::to_string(number));
    }
    // Pairs form between completions of one user and one activity only.
    std::vector<recorded_completion> same;
    // The list includes the completion to be removed, as the pairing is worked out over the whole
    // history of this user and activity.
    auto rows = for_each_row(
        c,
        "SELECT rowid, uid, taskid, pointsGained FROM history WHERE uid = ? AND taskid = ? "
        "ORDER BY rowid",
        {found->uid, found->tid}, [&](sqlite3_stmt* s) {
          same.push_back({integer_at(s, 0), integer_at(s, 1), integer_at(s, 2), integer_at(s, 3)});
        });
    if (!rows) {
      return rows.error();
    }
    // Either half of a pair leads to the other: if 4 and 7 belong together, looking up 7 gives 4
    // and looking up 4 gives 7.
    const auto partners = undo_partners(same);
    const auto partner = partners.find(number);
    const std::string n = std::to_string(number);
    const std::string again = program_name() + " remove-completion " + path.string() + " " + n;
    if (partner != partners.end() && !with_partner) {
      const std::string other = std::to_string(partner->second);
      // The later completion is the undo: for number 7 with partner 4 the message says that 7 is
      // the undo of 4, and for number 4 that it was undone by 7.
      const bool reversal = partner->second < number;
      return refusal("completion " + n +
                     (reversal ? " is the undo of completion " + other
                               : " was undone by completion " + other) +
                     " (the page records an undo as the same activity with the points negated); "
                     "removing one alone would leave the other counting by itself. Remove both "
                     "with: " +
                     again + " --pair");
    }
    // Asking for a pair where there is none is refused, so `--pair` never quietly removes a single
    // completion.
    if (partner == partners.end() && with_partner) {
      return refusal("completion " + n +
                     " is not half of an undo pair; remove it alone with: " + again);
    }
    std::vector<std::int64_t> remove = {number};
    if (partner != partners.end()) {
      remove.push_back(partner->second);
      // Starting from 7 with partner 4 gives 4, 7, so the rows are deleted and returned in the
      // same order whichever half was named.
      std::sort(remove.begin(), remove.end());
    }
    // Taking rows out can make the remaining ones pair up differently, even when a whole pair
    // goes. This is checked before the first deletion.
    if (const auto changed = pairing_changes(same, remove); !changed.empty()) {
      std::string numbers;
      for (std::int64_t x : changed) {
        numbers += (numbers.empty() ? "" : ", ") + std::to_string(x);
      }
      return refusal("removing completion " + n +
                     " would change which completions of this user and activity undo each "
                     "other (" +
                     numbers +
                     "), and so what they count for; nothing was removed. list-completions shows "
                     "them");
    }
    listings removed;
    for (std::int64_t x : remove) {
      // The row must be read before it is deleted, since the caller gets back what was removed. If
      // the second of two deletions fails, the rollback restores the first.
      auto row = for_each_row(c, std::string(completion_columns) + "WHERE h.rowid = ?", {x},
                              [&](sqlite3_stmt* s) { removed.push_back(completion_at(s)); });
      if (!row) {
        return row.error();
      }
      if (auto gone = run(c, "DELETE FROM history WHERE rowid = ?", {x}); !gone) {
        return gone.error();
      }
    }
    return removed;
  });
}

// If these are given to create_database, no two names may differ only in letter case, or it
// refuses the whole list.
std::vector<activity_seed> demo_activities() {
  return {
      {"Wash the dishes", 10},    {"Take out the rubbish", 5}, {"Vacuum the living room", 15},
      {"Water the plants", 3},    {"Cook dinner", 20},         {"Go for a 30-minute run", 10},
      {"Read for 20 minutes", 5},
  };
}

// Gives 16 random characters in groups of four joined by dashes, 19 in all. The alphabet leaves
// out l, o, I, O, 0 and 1, which are easily confused when read or typed; its 56 characters still
// allow about 92 bits of randomness.
std::string random_password() {
  static constexpr std::string_view alphabet =
      "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  // sodium_init may be called repeatedly and gives a negative value only on failure. The empty
  // string then returned is no password, so callers must check for it.
  if (sodium_init() < 0) {
    return {};
  }
  std::string password;
  for (int i = 0; i < 16; ++i) {
    if (i > 0 && i % 4 == 0) {
      password += '-';
    }
    // randombytes_uniform picks each character with equal chance; a random byte taken modulo 56
    // would favour the first 32, as 256 is not a multiple of 56.
    password += alphabet[randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()))];
  }
  return password;
}

}  // namespace db_tool
