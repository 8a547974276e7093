#include "records/body.h"

#include <string>

#include "json/reader.h"
#include "records/to_json.h"

namespace records {
namespace {

bool decode(server::request_state& ctx, std::span<const json::field> fields) {
  json::decode_result result = json::decode_object(ctx.request.body(), fields);
  if (result.ok()) {
    return true;
  }
  ctx.attach_error(std::move(result.message), server::error_kind::decode);
  return false;
}

template <class T>
void reply(server::request_state& ctx, int status, const T& value) {
  ctx.reply.set_status(status);
  bool sent = false;
  if (status == 204 || status == 304) {
    sent = ctx.reply.send({});  // a status without a body: the value is not even rendered
  } else {
    ctx.reply.set_header("Content-Type", "application/json; charset=utf-8");
    const std::string body = to_json(value);
    sent = ctx.reply.send(body);
  }
  if (!sent) {
    ctx.attach_error(ctx.reply.error_text(), server::error_kind::reported);
  }
}

}  // namespace

bool decodeBody(server::request_state& ctx, loginInput& record) {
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

void replyJSON(server::request_state& ctx, int status, const loginInput& value) {
  reply(ctx, status, value);
}
void replyJSON(server::request_state& ctx, int status, const loginOutput& value) {
  reply(ctx, status, value);
}
void replyJSON(server::request_state& ctx, int status, const task& value) {
  reply(ctx, status, value);
}
void replyJSON(server::request_state& ctx, int status, const taskArray& value) {
  reply(ctx, status, value);
}
void replyJSON(server::request_state& ctx, int status, const std::vector<task>& value) {
  reply(ctx, status, value);
}
void replyJSON(server::request_state& ctx, int status, const historyData& value) {
  reply(ctx, status, value);
}
void replyJSON(server::request_state& ctx, int status, const historyArray& value) {
  reply(ctx, status, value);
}
void replyJSON(server::request_state& ctx, int status, const std::vector<historyData>& value) {
  reply(ctx, status, value);
}

}  // namespace records
