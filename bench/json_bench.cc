// What the JSON codec costs a request: decoding a completion body through decodeBody, reading
// one long string (bytes per second should hold steady as the size grows: the reader is linear),
// and rendering a 1000-row history reply.

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "json/reader.h"
#include "records/body.h"
#include "records/records.h"
#include "records/to_json.h"
#include "server/http_request.h"
#include "server/request_state.h"

namespace {

void decode_history_body(benchmark::State& state) {
  server::http_request request;
  request.body() = R"({"uid": 12, "tid": 345, "time": "2024-03-01T18:30:00Z", "pointsGained": 25})";
  server::reply_writer writer(-1, false, 1, server::connection_header::none);  // never written
  server::request_state ctx(request, writer);
  for (auto _ : state) {
    records::historyData record;
    const bool ok = records::decodeBody(ctx, record);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(request.body().size()));
}
BENCHMARK(decode_history_body);

void decode_long_string(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::string body = "{\"time\":\"";
  // mostly plain ASCII, with an escape and a two-byte character now and then
  for (std::size_t i = 0; body.size() < size; ++i) {
    body += i % 64 == 0 ? "\\n" : i % 64 == 32 ? "\xc3\xa9" : "x";
  }
  body += "\"}";
  for (auto _ : state) {
    std::string time;
    const json::field fields[] = {{.key = "time", .text = &time}};
    auto result = json::decode_object(body, fields);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(time);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.size()));
}
BENCHMARK(decode_long_string)
    ->RangeMultiplier(4)
    ->Range(1 << 20, 16 << 20)
    ->Unit(benchmark::kMillisecond);

void write_history_array(benchmark::State& state) {
  records::historyArray list;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    list.History.push_back({.UID = i % 7,
                            .TID = 1000 + i,
                            .Time = "2024-03-01T18:30:" + std::to_string(i % 60) + "Z",
                            .PointsGained = i * 5});
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = records::to_json(list);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}
BENCHMARK(write_history_array)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
