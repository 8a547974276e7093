#pragma once

// Writing a household reply: "application/json; charset=utf-8" and the document of to_json.h, in
// one write. A write the connection refuses is attached to the request as a reported error, as
// the API's replies do.

#include <cstdint>
#include <string_view>

#include "household/records.h"
#include "server/request_state.h"

namespace household {

// The command that adds the household tables to a database, as a reply names it.
inline constexpr std::string_view upgrade_command = "scorekeeper-db upgrade";

void reply_json(server::request_state& ctx, int status, const roster& value);
void reply_json(server::request_state& ctx, int status, const chore& value);
void reply_json(server::request_state& ctx, int status, const chore_list& value);
void reply_json(server::request_state& ctx, int status, const completions_page& value);

// {"error": message} with `status`.
void reply_error(server::request_state& ctx, int status, std::string_view message);

// 409: the completions changed since the position the page holds (one was removed or changed,
// or the rows were renumbered), with the generation to start again from.
void reply_changed(server::request_state& ctx, std::int64_t generation);

// 404: this database has no household tables yet, with the command that adds them.
void reply_no_tables(server::request_state& ctx);

}  // namespace household
