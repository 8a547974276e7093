#include "api/history.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

#include "records/body.h"
#include "records/check.h"
#include "records/records.h"
#include "records/reply.h"
#include "storage/pool.h"

namespace api {
namespace {

// What one row costs until its reply has gone out, besides its time text (counted twice, in the
// record and in the reply): the record, the list's slack, and the row's JSON text (about 120
// bytes).
constexpr std::size_t row_and_text_bytes = sizeof(records::historyData) * 2 + 128;
// The budget is asked once per this many bytes of rows, not once per row.
constexpr std::size_t bytes_per_take = std::size_t{256} << 10;

// What the last whole list took. The next one takes as much before its first row, so that many
// lists asked for at once wait for room whole, a few built at a time, rather than each holding
// part of what it needs while all wait for more.
std::atomic<std::size_t> last_list_bytes{0};

}  // namespace

// POST /completeTask. Nothing is looked up: the user, the activity and the points are stored as
// sent, and only the table's own constraints can refuse the row.
void completeTask(server::request_state& ctx) {
  records::historyData in;
  if (!records::decodeBody(ctx, in)) {
    records::replyJSON(ctx, 400, in);  // the echo shows how far decoding got
    return;
  }
  auto insert = storage::db.prepare(
      "INSERT INTO history (uid, taskid, time, pointsGained) VALUES (?, ?, ?, ?)");
  if (!insert) {
    records::replyJSON(ctx, 304, in);  // a write that did not happen: no body
    return;
  }
  if (!insert->exec(in.UID, in.TID, in.Time, in.PointsGained)) {
    records::replyJSON(ctx, 304, in);
    return;
  }
  records::replyJSON(ctx, 200, in);
}  // `insert` is finalized here, after the reply, on every path

// GET /getHistory. Every completion of every user, in the order the table gives them. A row
// that does not convert ends the list there with 404 and the rows before it; a failure while
// stepping is raised, so a list cut short never passes for the whole table.
//
// The rows and their text are taken from the process-wide reply budget as the list grows, a batch
// at a time, so that many large replies waiting for clients that do not read cannot take all the
// memory (server/memory_budgets.h).
void getHistory(server::request_state& ctx) {
  std::vector<records::historyData> list;
  // Taken before the query, so that the connection is not held meanwhile.
  std::size_t ahead = last_list_bytes.load(std::memory_order_relaxed);  // taken, not yet used
  ctx.reply.take_memory(ahead);
  auto rows = records::checkErr(storage::db.query("SELECT * FROM history"));
  std::size_t untaken = 0;  // bytes of the rows read since the last take
  std::size_t total = 0;
  const auto take = [&] {
    total += untaken;
    const std::size_t from_ahead = std::min(ahead, untaken);
    ahead -= from_ahead;
    ctx.reply.take_memory(untaken - from_ahead);
    untaken = 0;
  };
  while (rows.next()) {
    records::historyData row;
    if (!rows.scan(row.UID, row.TID, row.Time, row.PointsGained)) {
      rows.release();  // the connection goes back before the reply is written
      records::replyJSON(ctx, 404, std::move(list));
      return;
    }
    untaken += row_and_text_bytes + row.Time.size() * 2;
    list.push_back(std::move(row));
    if (untaken >= bytes_per_take) {
      take();
    }
  }
  take();
  last_list_bytes.store(total, std::memory_order_relaxed);
  records::checkErr(rows.status());
  records::replyJSON(ctx, 200, records::historyArray{std::move(list)});
}

}  // namespace api
