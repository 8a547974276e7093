#pragma once

// The last step of every JSON route: writing a record or list as the reply.

#include <vector>

#include "records/records.h"
#include "server/request_state.h"

namespace records {

// Sets `status` and writes the whole reply: "application/json; charset=utf-8" and the value in
// the 4-space indented layout, in one write. 304 (and 204) go out as a head only, without
// Content-Type and Content-Length. A write the connection refuses is attached to the request as a
// reported error.
//
// A loginInput is written as {"name": ...} alone and a loginOutput without its password: no reply
// ever carries a password.
void replyJSON(server::request_state& ctx, int status, const loginInput& value);
void replyJSON(server::request_state& ctx, int status, const loginOutput& value);
void replyJSON(server::request_state& ctx, int status, const task& value);
void replyJSON(server::request_state& ctx, int status, const taskArray& value);
void replyJSON(server::request_state& ctx, int status, const std::vector<task>& value);
void replyJSON(server::request_state& ctx, int status, const historyData& value);
void replyJSON(server::request_state& ctx, int status, const historyArray& value);
void replyJSON(server::request_state& ctx, int status, const std::vector<historyData>& value);

// The same for a list the caller gives up: it is freed once rendered, before the write, so that
// a client slow to read holds the reply's text alone, not the rows as well.
void replyJSON(server::request_state& ctx, int status, taskArray&& value);
void replyJSON(server::request_state& ctx, int status, std::vector<task>&& value);
void replyJSON(server::request_state& ctx, int status, historyArray&& value);
void replyJSON(server::request_state& ctx, int status, std::vector<historyData>&& value);

}  // namespace records
