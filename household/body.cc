/*
 * Ties each JSON key of a chore to the address of the matching field in the caller's record, so
 * the decoder writes straight into it.
 */
#include "household/body.h"

#include <utility>

#include "json/reader.h"

namespace household {

std::optional<std::string> decode_chore(server::request_state& ctx, chore& record) {
  const json::field fields[] = {
      {.key = "tid", .integer = &record.tid},      {.key = "repeat", .text = &record.repeat},
      {.key = "every", .integer = &record.every},  {.key = "weekdays", .integer = &record.weekdays},
      {.key = "assign", .text = &record.assign},   {.key = "assignee", .integer = &record.assignee},
      {.key = "turns", .integers = &record.turns}, {.key = "since", .text = &record.since},
  };
  json::decode_result result = json::decode_object(ctx.request.body(), fields);
  if (result.ok()) {
    return std::nullopt;
  }
  ctx.attach_error(result.message, server::error_kind::decode);
  // The message is moved out only now, because attach_error on the line before still needs it.
  return std::move(result.message);
}

}  // namespace household
