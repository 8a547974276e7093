#include "household/completions.h"

#include <cstdint>
#include <utility>

#include "household/query.h"
#include "household/records.h"
#include "household/reply.h"
#include "household/tables.h"
#include "records/check.h"
#include "storage/pool.h"

namespace household {

void get_completions(server::request_state& ctx) {
  const query_outcome asked = parse_completions_query(ctx.query);
  if (!asked.query) {
    reply_error(ctx, 400, asked.error);
    return;
  }
  const completions_query& query = *asked.query;

  // The generation is read before the rows: a removal after this read shows as a newer
  // generation on the next request, so the page reloads then, never keeping a stale copy.
  // max(rowid) and `rowid > ?` walk the rowid b-tree: no scan of the table.
  auto state = storage::db.prepare(
      "SELECT (SELECT generation FROM household_sync), "
      "coalesce((SELECT max(rowid) FROM history), 0)");
  if (!state && names_missing_household_table(state.error())) {
    reply_no_tables(ctx);
    return;
  }
  completions_page out;
  std::int64_t last_position = 0;
  records::checkErr(
      records::checkErr(std::move(state)).query_row().scan(out.generation, last_position));
  if (query.after != 0 && (*query.generation != out.generation || query.after > last_position)) {
    reply_changed(ctx, out.generation);
    return;
  }

  auto select = records::checkErr(
      storage::db.prepare("SELECT rowid, * FROM history WHERE rowid > ? ORDER BY rowid"));
  auto rows = records::checkErr(select.query(query.after));
  out.position = query.after;
  while (rows.next()) {
    completion row;
    // A row that does not convert is raised: the page would otherwise hold a gap it never fills.
    records::checkErr(rows.scan(row.position, row.uid, row.tid, row.time, row.points_gained));
    out.position = row.position;
    out.completions.push_back(std::move(row));
  }
  records::checkErr(rows.status());
  reply_json(ctx, 200, out);
}

}  // namespace household
