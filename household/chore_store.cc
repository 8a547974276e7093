#include "household/chore_store.h"

#include <utility>

#include "household/chore_rule.h"
#include "household/tables.h"
#include "storage/pool.h"
#include "storage/write_transaction.h"

namespace household {
namespace {

store_outcome failed(const storage::db_error& error) {
  if (names_missing_household_table(error)) {
    return {store_result::no_tables, 0, ""};
  }
  return {store_result::failed, 0, error.message};
}

// Whether a row of `sql`'s one count says that `id` exists; the count's failure otherwise.
storage::db_result<bool> exists(storage::write_transaction& tx, std::string_view sql,
                                std::int64_t id) {
  auto count = tx.query_integer(sql, id);
  if (!count) {
    return count.error();
  }
  return storage::db_result<bool>(boost::system::in_place_value, *count > 0);
}

}  // namespace

store_outcome store_chore(const chore& rule) {
  auto begun = storage::write_transaction::begin(storage::db);
  if (!begun) {
    return failed(begun.error());
  }
  storage::write_transaction& tx = *begun;
  // The household table first, so that a database without it says so whatever the body names.
  if (auto cleared = tx.exec("DELETE FROM household_turns WHERE tid = ?", rule.tid); !cleared) {
    return failed(cleared.error());
  }
  auto activity = exists(tx, "SELECT count(*) FROM activities WHERE tid = ?", rule.tid);
  if (!activity) {
    return failed(activity.error());
  }
  if (!*activity) {
    return {store_result::unknown_activity, 0, ""};
  }
  std::vector<std::int64_t> users = rule.turns;
  if (rule.assign == "member") {
    users.push_back(rule.assignee);
  }
  for (const std::int64_t uid : users) {
    auto user = exists(tx, "SELECT count(*) FROM users WHERE uid = ?", uid);
    if (!user) {
      return failed(user.error());
    }
    if (!*user) {
      return {store_result::unknown_user, uid, ""};
    }
  }
  storage::db_result<void> written;
  if (is_default_rule(rule)) {
    written = tx.exec("DELETE FROM household_chores WHERE tid = ?", rule.tid);
  } else {
    // assignee is NULL unless the rule names a member, as the table's check wants it.
    written = tx.exec(
        "INSERT OR REPLACE INTO household_chores "
        "(tid, repeat, every, weekdays, assign, assignee, since) "
        "VALUES (?, ?, ?, ?, ?, nullif(?, 0), ?)",
        rule.tid, rule.repeat, rule.every, rule.weekdays, rule.assign, rule.assignee, rule.since);
  }
  if (!written) {
    return failed(written.error());
  }
  for (std::size_t place = 0; place < rule.turns.size(); ++place) {
    written = tx.exec("INSERT INTO household_turns (tid, place, uid) VALUES (?, ?, ?)", rule.tid,
                      static_cast<std::int64_t>(place), rule.turns[place]);
    if (!written) {
      return failed(written.error());
    }
  }
  if (auto committed = tx.commit(); !committed) {
    return failed(committed.error());
  }
  return {store_result::stored, 0, ""};
}  // a transaction not committed is rolled back here, on every path

}  // namespace household
