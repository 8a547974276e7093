#include "records/body.h"

#include <span>
#include <utility>

#include "json/reader.h"

namespace records {
namespace {

// Attaches the reader's message but sends nothing, so a caller that gets false still has the reply
// to write.
bool decode(server::request_state& ctx, std::span<const json::field> fields) {
  json::decode_result result = json::decode_object(ctx.request.body(), fields);
  if (result.ok()) {
    return true;
  }
  ctx.attach_error(std::move(result.message), server::error_kind::decode);
  return false;
}

}  // namespace

bool decodeBody(server::request_state& ctx, loginInput& record) {
  // The table points into `record` and is needed only until decode returns.
  const json::field fields[] = {
      {.key = "name", .text = &record.Name},
      {.key = "password", .text = &record.Password},
  };
  return decode(ctx, fields);
}

bool decodeBody(server::request_state& ctx, task& record) {
  const json::field fields[] = {
      {.key = "tid", .integer = &record.TID},
      {.key = "name", .text = &record.Name},
      {.key = "points", .integer = &record.Points},
  };
  return decode(ctx, fields);
}

bool decodeBody(server::request_state& ctx, historyData& record) {
  const json::field fields[] = {
      {.key = "uid", .integer = &record.UID},
      {.key = "tid", .integer = &record.TID},
      {.key = "time", .text = &record.Time},
      {.key = "pointsGained", .integer = &record.PointsGained},
  };
  return decode(ctx, fields);
}

}  // namespace records
