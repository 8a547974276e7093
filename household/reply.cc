/*
 * Sends the household replies, both records and errors, through one helper that sets the status
 * and JSON content type before it hands over the body. The overloads differ only in the record
 * type, which picks the matching to_json.
 */
#include "household/reply.h"

#include <string>

#include "household/to_json.h"

namespace household {
namespace {

void send(server::request_state& ctx, int status, const std::string& body) {
  ctx.reply.set_status(status);
  ctx.reply.set_header("Content-Type", "application/json; charset=utf-8");
  // The reply cannot be replaced once its write fails, so the failure is recorded on the request
  // and the caller is not told.
  if (!ctx.reply.send(body)) {
    ctx.attach_error(ctx.reply.error_text(), server::error_kind::reported);
  }
}

}  // namespace

void reply_json(server::request_state& ctx, int status, const roster& value) {
  send(ctx, status, to_json(value));
}
void reply_json(server::request_state& ctx, int status, const chore& value) {
  send(ctx, status, to_json(value));
}
void reply_json(server::request_state& ctx, int status, const chore_list& value) {
  send(ctx, status, to_json(value));
}
void reply_json(server::request_state& ctx, int status, const completions_page& value) {
  send(ctx, status, to_json(value));
}

void reply_error(server::request_state& ctx, int status, std::string_view message) {
  send(ctx, status, error_json(message));
}

void reply_changed(server::request_state& ctx, std::int64_t generation) {
  send(ctx, 409,
       error_json("The completions changed since this position; load them again from the start.",
                  generation));
}

void reply_no_tables(server::request_state& ctx) {
  // upgrade_command is a string_view, which has to become a std::string before it can be joined
  // with +.
  send(ctx, 404,
       error_json("This database has no household tables yet; add them with: " +
                      std::string(upgrade_command) + " database/data.db",
                  upgrade_command));
}

}  // namespace household
