// What the engine costs per request, without TCP: formatting a request-log entry, finding the
// client address, and whole not-found requests (parse, dispatch, log entry, reply) served over a
// socket pair in batches of pipelined requests.
//
//   build/bench/engine_bench [--benchmark_filter=...]
//
// The request log goes to /dev/null while the benchmarks run.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "server/connection.h"
#include "server/engine.h"
#include "server/http_request.h"
#include "server/layers/client_address.h"
#include "server/layers/log_format.h"
#include "server/layers/request_log.h"
#include "server/layers/run_mode.h"

namespace {

void log_entry(benchmark::State& state) {
  const server::layers::log_entry e{"2026/12/21 - 08:46:58",
                                    404,
                                    std::chrono::nanoseconds(1532),
                                    "127.0.0.1",
                                    "POST",
                                    "/nothing/here",
                                    "a=1",
                                    nullptr};
  // Lives outside the loop: clear() keeps the capacity, so once the first entry has grown the
  // string, the timing is of formatting rather than allocation.
  std::string out;
  for (auto _ : state) {
    out.clear();
    server::layers::append_log_entry(out, e, state.range(0) != 0);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(log_entry)->Arg(0)->Arg(1)->ArgName("colour");

void quote_path(benchmark::State& state) {
  // The second path mixes two- and three-byte UTF-8 sequences and ends in U+00A0, which
  // base::is_printable counts as not printable.
  const std::string path = state.range(0) == 0 ? "/scripts/app.js?v=12345"
                                               : "/caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac/\xc2\xa0";
  for (auto _ : state) {
    benchmark::DoNotOptimize(server::layers::quote_path(path));
  }
}
BENCHMARK(quote_path)->Arg(0)->Arg(1)->ArgName("non_ascii");

void client_address(benchmark::State& state) {
  // Built once before the loop, so setting the header is not timed; argument 0 leaves the request
  // without it.
  server::http_request req;
  if (state.range(0) != 0) {
    req.set("X-Forwarded-For", "203.0.113.7, 198.51.100.2");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(server::layers::client_address("127.0.0.1", req));
  }
}
BENCHMARK(client_address)->Arg(0)->Arg(1)->ArgName("forwarded");

// Batches of `range(0)` pipelined requests on one connection, the reply bytes drained afterwards.
void not_found_requests(benchmark::State& state) {
  server::layers::set_mode(server::layers::run_mode::release);
  // Keeps the real stdout so that it can be put back after the loop; otherwise the benchmark's own
  // report would go to /dev/null too.
  const int saved = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDOUT_FILENO);
  server::engine eng;
  // The requests below use the same method but another path, so they match no route.
  eng.add_route("POST", "/login", "login", [](server::request_state&) {});
  const auto batch = static_cast<size_t>(state.range(0));
  std::string requests;
  for (size_t i = 0; i < batch; ++i) {
    requests +=
        "POST /nothing HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: bench\r\n"
        "Content-Length: 0\r\n\r\n";
  }
  std::vector<char> sink(1 << 20);
  // Creating and closing the socket pair is timed too, its cost spread over the batch.
  for (auto _ : state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      // Leaves by break, not return, so that stdout is still restored below.
      state.SkipWithError("socketpair");
      break;
    }
    // One thread writes, serves and then reads, so each direction must hold a whole batch or the
    // call would block for good. A request is 86 bytes, so a batch of 100 puts 8600 bytes in the
    // socket before anything reads them.
    int size = 1 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    if (::write(fds[1], requests.data(), requests.size()) !=
        static_cast<ssize_t>(requests.size())) {
      state.SkipWithError("write");
      break;
    }
    ::shutdown(fds[1], SHUT_WR);
    // The shutdown above lets the server meet end of input after the last request. Only fds[1] is
    // closed here: the drain loop needs the other end closed to see end of file.
    server::serve_connection(eng, fds[0], "127.0.0.1", 40000);
    while (::read(fds[1], sink.data(), sink.size()) > 0) {
    }
    ::close(fds[1]);
  }
  // Counts requests, not batches: 10 iterations of 100 are 1000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(null);
}
BENCHMARK(not_found_requests)->Arg(100)->ArgName("batch");

}  // namespace

BENCHMARK_MAIN();
