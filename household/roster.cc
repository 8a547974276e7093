#include "household/roster.h"

#include <utility>

#include "household/records.h"
#include "household/reply.h"
#include "records/check.h"
#include "storage/pool.h"

namespace household {

// A row that does not convert is a failure of the file, raised like a failure while stepping:
// a roster that silently left someone out would show them as a stranger.
void get_roster(server::request_state& ctx) {
  auto rows =
      records::checkErr(storage::db.query("SELECT uid, name, role FROM users ORDER BY uid"));
  roster out;
  while (rows.next()) {
    member row;
    records::checkErr(rows.scan(row.uid, row.name, row.role));
    out.members.push_back(std::move(row));
  }
  records::checkErr(rows.status());
  reply_json(ctx, 200, out);
}

}  // namespace household
