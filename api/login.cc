#include "api/login.h"

#include "api/password.h"
#include "records/body.h"
#include "records/check.h"
#include "records/records.h"
#include "records/reply.h"
#include "storage/pool.h"

namespace api {

// POST /login. Every way of not matching (no such user, a row that does not convert, a wrong
// password) answers alike, 404 with the submitted name, so the replies do not tell which names
// exist. Only the first row with the name is compared.
void login(server::request_state& ctx) {
  records::loginInput in;
  if (!records::decodeBody(ctx, in)) {
    records::replyJSON(ctx, 400, in);  // the echo shows how far decoding got
    return;
  }
  auto select = records::checkErr(storage::db.prepare("SELECT * FROM users WHERE name=?"));
  records::loginOutput user;
  // The single-row result gives its connection back in the scan, whatever the outcome.
  if (!select.query_row(in.Name).scan(user.Name, user.Password, user.UID, user.Role)) {
    records::replyJSON(ctx, 404, in);
    return;
  }
  if (!password_matches(user.Password, in.Password)) {
    records::replyJSON(ctx, 404, in);
    return;
  }
  records::replyJSON(ctx, 200, user);  // rendered without the password
}  // `select` is finalized here, after the reply, on every path

}  // namespace api
