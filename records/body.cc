/*
 * Fills records from request bodies and writes records back as JSON replies. Each decodeBody
 * overload builds a table tying JSON keys to the addresses of the record's members, and the shared
 * decode has the reader store through it. Replies are rendered to text first and then pass through
 * send, which sets the status and writes. Failures in either direction are attached to the request
 * state.
 */
#include "records/body.h"

#include <string>
#include <utility>

#include "json/reader.h"
#include "records/to_json.h"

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

// The reply's text: nothing for a status without a body, which is not even rendered.
template <class T>
std::string render_for(int status, const T& value) {
  return status == 204 || status == 304 ? std::string() : to_json(value);
}

// `body` must already be empty for 204 and 304, as render_for makes it: it is passed on unchanged
// whatever the status.
void send(server::request_state& ctx, int status, const std::string& body) {
  ctx.reply.set_status(status);
  // The same two statuses as in render_for. A status added to one test alone would go out as text
  // without a type, or as a type without text.
  if (status != 204 && status != 304) {
    ctx.reply.set_header("Content-Type", "application/json; charset=utf-8");
  }
  if (!ctx.reply.send(body)) {
    ctx.attach_error(ctx.reply.error_text(), server::error_kind::reported);
  }
}

template <class T>
void reply(server::request_state& ctx, int status, const T& value) {
  send(ctx, status, render_for(status, value));
}

// The write may block for as long as the client does not read: only the text stays meanwhile.
template <class T>
void reply_and_free(server::request_state& ctx, int status, T&& value) {
  // Rendering comes first because the next line moves the rows into a local that dies at its
  // brace, before send can block.
  const std::string body = render_for(status, value);
  { const T freed = std::move(value); }
  send(ctx, status, body);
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

// `value` has a name and so is an lvalue here; std::move makes T deduce to the plain list type,
// which lets `freed` be an object of its own rather than a reference.
void replyJSON(server::request_state& ctx, int status, taskArray&& value) {
  reply_and_free(ctx, status, std::move(value));
}
void replyJSON(server::request_state& ctx, int status, std::vector<task>&& value) {
  reply_and_free(ctx, status, std::move(value));
}
void replyJSON(server::request_state& ctx, int status, historyArray&& value) {
  reply_and_free(ctx, status, std::move(value));
}
void replyJSON(server::request_state& ctx, int status, std::vector<historyData>&& value) {
  reply_and_free(ctx, status, std::move(value));
}

}  // namespace records
