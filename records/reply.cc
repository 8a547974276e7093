/*
 * Turns a record or list into JSON text and hands that text to the request's reply writer. Values
 * taken by const reference are rendered and sent while the caller keeps them; lists taken by
 * rvalue are rendered, destroyed and then sent. Both paths end in the same sending step, which
 * sets status and headers ahead of the write and records a failed write on the request.
 */
#include "records/reply.h"

#include <string>
#include <utility>

#include "records/to_json.h"

namespace records {
namespace {

// The reply's text: nothing for a status without a body, which is not even rendered.
template <class T>
std::string render_for(int status, const T& value) {
  return status == 204 || status == 304 ? std::string() : to_json(value);
}

// A large text is shared with identical replies in flight (reply_writer::send_owned).
void send(server::request_state& ctx, int status, std::string body) {
  ctx.reply.set_status(status);
  // These must be the same statuses as in render_for; if the two drift apart, an empty text could
  // go out labelled as JSON.
  if (status != 204 && status != 304) {
    ctx.reply.set_header("Content-Type", "application/json; charset=utf-8");
  }
  if (!ctx.reply.send_owned(std::move(body))) {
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
  // Rendering has to come first, since the next line moves the value into a local that dies at its
  // closing brace. The callers pass rvalues, so T is the plain list type and `freed` is a new
  // object that takes over the storage, not a reference to the old one.
  std::string body = render_for(status, value);
  { const T freed = std::move(value); }
  send(ctx, status, std::move(body));
}

}  // namespace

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

// Overload resolution picks these for temporaries and moved lists. The named parameter is itself
// an lvalue, so it needs std::move again to reach reply_and_free as an rvalue.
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
