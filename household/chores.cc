#include "household/chores.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "household/body.h"
#include "household/chore_rule.h"
#include "household/chore_store.h"
#include "household/records.h"
#include "household/reply.h"
#include "household/tables.h"
#include "records/check.h"
#include "storage/pool.h"

namespace household {

// One statement, so the rules and their turns come from one moment of the file: a rule being
// replaced meanwhile shows whole, before or after. A rule in turns gives one row per turn, in
// order; any other rule one row whose turn columns are NULL.
void get_chores(server::request_state& ctx) {
  auto rows = storage::db.query(
      "SELECT c.tid, c.repeat, c.every, c.weekdays, c.assign, coalesce(c.assignee, 0), c.since, "
      "t.uid IS NOT NULL, coalesce(t.uid, 0) "
      "FROM household_chores c LEFT JOIN household_turns t "
      "ON t.tid = c.tid AND c.assign = 'turns' ORDER BY c.tid, t.place");
  if (!rows && names_missing_household_table(rows.error())) {
    reply_no_tables(ctx);
    return;
  }
  auto list = records::checkErr(std::move(rows));
  chore_list out;
  while (list.next()) {
    chore row;
    std::int64_t has_turn = 0;
    std::int64_t turn = 0;
    records::checkErr(list.scan(row.tid, row.repeat, row.every, row.weekdays, row.assign,
                                row.assignee, row.since, has_turn, turn));
    if (out.chores.empty() || out.chores.back().tid != row.tid) {
      out.chores.push_back(std::move(row));
    }
    if (has_turn != 0) {
      out.chores.back().turns.push_back(turn);
    }
  }
  records::checkErr(list.status());
  reply_json(ctx, 200, out);
}

void set_chore(server::request_state& ctx) {
  chore in;
  if (const std::optional<std::string> error = decode_chore(ctx, in)) {
    reply_error(ctx, 400, "The body is not a chore rule: " + *error);
    return;
  }
  if (in.since.empty()) {
    // The page sends its own calendar day; a client that does not gets today's in UTC.
    in.since = utc_day(std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
  }
  if (const std::optional<std::string> error = rule_error(in)) {
    reply_error(ctx, 400, *error);
    return;
  }
  const store_outcome stored = store_chore(in);
  switch (stored.result) {
    case store_result::stored:
      reply_json(ctx, 200, in);
      return;
    case store_result::unknown_activity:
      reply_error(ctx, 404, "There is no activity numbered " + std::to_string(in.tid) + ".");
      return;
    case store_result::unknown_user:
      reply_error(ctx, 404, "There is no user numbered " + std::to_string(stored.user) + ".");
      return;
    case store_result::no_tables:
      reply_no_tables(ctx);
      return;
    case store_result::failed:
      ctx.attach_error(stored.failure, server::error_kind::reported);
      reply_error(ctx, 503, "The rule could not be stored just now; nothing changed. Try again.");
      return;
  }
}

}  // namespace household
