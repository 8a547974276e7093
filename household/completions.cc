#include "household/completions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "household/query.h"
#include "household/records.h"
#include "household/reply.h"
#include "household/tables.h"
#include "records/check.h"
#include "storage/pool.h"

namespace household {
namespace {

// The rows above a position, each carrying the generation and the largest position: one
// statement reads them all in one snapshot, so the rows and the generation always agree.
// `h.time` stays a plain column, so that its declared type decides its conversion, as it does
// for the history list.
constexpr std::string_view rows_after_sql =
    "SELECT h.rowid, h.uid, h.taskid, h.time, h.pointsGained, "
    "(SELECT generation FROM household_sync), coalesce((SELECT max(rowid) FROM history), 0) "
    "FROM history AS h WHERE h.rowid > ?1 ORDER BY h.rowid";

// The generation and the largest position alone, for a poll that no row answers.
constexpr std::string_view state_sql =
    "SELECT (SELECT generation FROM household_sync), "
    "coalesce((SELECT max(rowid) FROM history), 0)";

// A statement that only reads, made from its text alone. pool::prepare would lease a connection
// to prepare it and the query another to run it; this one is prepared (or found in the cache) on
// the connection its query takes, and a failure to prepare comes back from the query.
storage::statement reading(std::string_view sql) {
  return storage::statement(storage::db, std::string(sql), false);
}

struct sync_state {
  std::int64_t generation = 0;
  std::int64_t last_position = 0;
};

// Whether the page that asked must load again from the start; a full load never must.
bool must_start_again(const completions_query& query, const sync_state& state) {
  return query.after != 0 &&
         (*query.generation != state.generation || query.after > state.last_position);
}

// Reads the state alone. Empty once it answered that the household tables are missing; any
// other failure is raised.
std::optional<sync_state> read_state(server::request_state& ctx) {
  sync_state state;
  const auto scanned = reading(state_sql).query_row().scan(state.generation, state.last_position);
  if (!scanned && names_missing_household_table(scanned.error())) {
    reply_no_tables(ctx);
    return std::nullopt;
  }
  records::checkErr(scanned);
  return state;
}

// The answer when no row came: nothing is new, the position is past the end, or the table is
// empty. The state is read after the rows, but the reply holds none, so a removal meanwhile
// shows in its generation or in the next poll's.
void reply_from_state(server::request_state& ctx, const completions_query& query) {
  const std::optional<sync_state> state = read_state(ctx);
  if (!state) {
    return;
  }
  if (must_start_again(query, *state)) {
    reply_changed(ctx, state->generation);
    return;
  }
  completions_page out;
  out.generation = state->generation;
  out.position = query.after;
  reply_json(ctx, 200, out);
}

// The rows' query failed: its statement did not prepare, or no connection was to be had. The
// state statement tells which. SQLite names the first missing table it meets: history before
// household_sync in the rows' statement, household_sync first in the state's, so a database that
// lacks both hears of the household tables, as from every household route. When the state reads,
// the rows' own failure is raised.
void reply_query_failure(server::request_state& ctx, const storage::db_error& failure) {
  if (read_state(ctx)) {
    records::checkErr(storage::db_result<void>(failure));
  }
}

// Reads the rows into `out`, with the generation they came with. False, after the first row,
// when that row's state sends the page back to the start.
bool read_rows(storage::rows& rows, const completions_query& query, completions_page& out) {
  sync_state state;
  out.position = query.after;
  while (rows.next()) {
    completion row;
    // A row that does not convert is raised: the page would otherwise hold a gap it never fills.
    records::checkErr(rows.scan(row.position, row.uid, row.tid, row.time, row.points_gained,
                                state.generation, state.last_position));
    out.generation = state.generation;
    if (out.completions.empty() && must_start_again(query, state)) {
      return false;
    }
    out.position = row.position;
    out.completions.push_back(std::move(row));
  }
  records::checkErr(rows.status());
  return true;
}

}  // namespace

void get_completions(server::request_state& ctx) {
  const query_outcome asked = parse_completions_query(ctx.query);
  if (!asked.query) {
    reply_error(ctx, 400, asked.error);
    return;
  }
  const completions_query& query = *asked.query;

  // Room for what a page's poll usually finds, made before the query, so that the connection
  // is not held while the allocator finds it.
  completions_page out;
  out.completions.reserve(8);
  // max(rowid) and `rowid > ?` walk the rowid b-tree: no scan of the table.
  auto rows = reading(rows_after_sql).query(query.after);
  if (!rows) {
    reply_query_failure(ctx, rows.error());
    return;
  }
  if (!read_rows(*rows, query, out)) {
    rows->release();  // the connection goes back before the reply is written
    reply_changed(ctx, out.generation);
    return;
  }
  if (out.completions.empty()) {
    reply_from_state(ctx, query);
    return;
  }
  reply_json(ctx, 200, out);
}

}  // namespace household
