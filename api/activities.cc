#include "api/activities.h"

#include <utility>
#include <vector>

#include "records/body.h"
#include "records/check.h"
#include "records/records.h"
#include "records/reply.h"
#include "storage/pool.h"

namespace api {

// GET /getTasks. A row that does not convert ends the list there with 404 and the rows before
// it; a failure while stepping is raised, so a list cut short never passes for the whole table.
void getTasks(server::request_state& ctx) {
  std::vector<records::task> list;
  // Room for a usual table at once: growing from one row would allocate six times, and leave
  // the smaller blocks in this thread's allocator cache while the connection waits. Made before
  // the query, so that the connection is not held while the allocator finds the room.
  list.reserve(64);
  auto rows = records::checkErr(storage::db.query("SELECT * FROM activities"));
  while (rows.next()) {
    records::task row;
    if (!rows.scan(row.TID, row.Name, row.Points)) {
      rows.release();  // the connection goes back before the reply is written
      records::replyJSON(ctx, 404, std::move(list));
      return;
    }
    list.push_back(std::move(row));
  }
  records::checkErr(rows.status());
  records::replyJSON(ctx, 200, records::taskArray{std::move(list)});
}

// POST /addTask. The reply echoes the record as decoded; the number the table gives the new row
// is not read back, so a "tid" in the body shows in the reply and nowhere else.
void addTask(server::request_state& ctx) {
  records::task in;
  if (!records::decodeBody(ctx, in)) {
    records::replyJSON(ctx, 400, in);  // the echo shows how far decoding got
    return;
  }
  auto insert = storage::db.prepare("INSERT INTO activities (name, points) VALUES (?,?)");
  if (!insert) {
    records::replyJSON(ctx, 304, in);  // a write that did not happen: no body
    return;
  }
  if (!insert->exec(in.Name, in.Points)) {
    records::replyJSON(ctx, 304, in);
    return;
  }
  records::replyJSON(ctx, 200, in);
}  // `insert` is finalized here, after the reply, on every path

}  // namespace api
