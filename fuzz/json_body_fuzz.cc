// The JSON body reader, for each record type, through decodeBody as a handler calls it.
//
// Properties, beyond "no crash and no sanitizer report":
//   - a text that validates as one JSON value never fails to decode as a syntax error;
//   - a syntax error leaves every field as it was;
//   - a record that decoded renders to a valid JSON text that decodes back to the same record.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "json/reader.h"
#include "records/body.h"
#include "records/records.h"
#include "records/to_json.h"
#include "server/http_request.h"
#include "server/request_state.h"

namespace {

// A request carrying `body`, as the listener would hand it to a handler. The reply writer is never
// used by decodeBody, so it needs no socket.
struct fake_request {
  explicit fake_request(std::string_view body)
      : writer(-1, false, 1, server::connection_header::none) {
    request.method(boost::beast::http::verb::post);
    request.target("/fuzz");
    request.version(11);
    request.body() = std::string(body);
  }
  server::http_request request;
  server::reply_writer writer;
  server::request_state ctx{request, writer};
};

template <class Record>
bool decode(std::string_view body, Record& record) {
  fake_request req(body);
  return records::decodeBody(req.ctx, record);
}

bool same(const records::loginInput& a, const records::loginInput& b) { return a.Name == b.Name; }
bool same(const records::task& a, const records::task& b) {
  return a.TID == b.TID && a.Name == b.Name && a.Points == b.Points;
}
bool same(const records::historyData& a, const records::historyData& b) {
  return a.UID == b.UID && a.TID == b.TID && a.Time == b.Time && a.PointsGained == b.PointsGained;
}

template <class Record>
void check_record_type(std::string_view body) {
  Record record;
  if (!decode(body, record)) {
    return;
  }
  const std::string rendered = records::to_json(record);
  fuzz::check(json::validate(rendered), "the writer's output is not valid JSON");
  Record again;
  fuzz::check(decode(rendered, again), "the writer's output does not decode");
  fuzz::check(same(record, again), "the writer's output decodes to another record");
}

// A record with values no body stores, to see whether a syntax error changed any of them.
struct sentinel {
  std::int64_t id = 0x5eed;
  std::string name = "\x01untouched";
  std::int64_t points = -0x5eed;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const bool valid = json::validate(body);

  sentinel s;
  const json::field fields[] = {
      {.key = "id", .integer = &s.id},
      {.key = "name", .text = &s.name},
      {.key = "points", .integer = &s.points},
  };
  const json::decode_result result = json::decode_object(body, fields);
  if (valid) {
    fuzz::check(result.status != json::decode_status::syntax_error,
                "a valid JSON text failed with a syntax error");
  }
  if (result.status == json::decode_status::syntax_error ||
      result.status == json::decode_status::not_object) {
    const sentinel fresh;
    fuzz::check(s.id == fresh.id && s.name == fresh.name && s.points == fresh.points,
                "a failed decode that is not a mismatch changed a field");
  }
  fuzz::check(result.ok() == result.message.empty(), "a failure without a message, or the reverse");

  check_record_type<records::loginInput>(body);
  check_record_type<records::task>(body);
  check_record_type<records::historyData>(body);
  return 0;
}
