// What GET "/" costs in the page renderer, without TCP: rendering the shipped page from a set
// parsed and analysed once (release mode), the whole index page handler writing its reply to a
// socket pair (release mode), and the parse of the page folder that debug mode does for every
// rendering.
//
//   build/bench/page_bench [--benchmark_filter=...]

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "host/html_template/loader.h"
#include "host/page.h"
#include "host/run_mode.h"

namespace {

const std::string page_folder = std::string(SCOREKEEPER_SOURCE_DIR) + "/frontend";

void release_rendering(benchmark::State& state) {
  host::html_template::load_result loaded = host::html_template::load_folder(page_folder);
  if (!loaded.set) {
    state.SkipWithError(loaded.error.c_str());
    return;
  }
  std::string out;
  out.reserve(16 * 1024);
  for (auto _ : state) {
    out.clear();
    if (loaded.set->execute("index.html", out)) {
      state.SkipWithError("rendering failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(release_rendering)->ThreadRange(1, 4);

// The handler with its reply head, written to a socket pair whose other end a thread drains.
void release_handler(benchmark::State& state) {
  std::filesystem::current_path(SCOREKEEPER_SOURCE_DIR);
  host::set_mode(host::run_mode::release);
  if (host::load_page_templates()) {
    state.SkipWithError("the page folder did not load");
    return;
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  std::thread drain([fd = fds[1]] {
    char buf[65536];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  });
  host::http_request req;
  req.method(boost::beast::http::verb::get);
  req.target("/");
  for (auto _ : state) {
    host::reply_writer writer(fds[0], false, 1, host::connection_header::none);
    host::request_state ctx(req, writer);
    host::serve_index_page(ctx);
    benchmark::DoNotOptimize(writer.finish());
  }
  ::close(fds[0]);
  drain.join();
  ::close(fds[1]);
}
BENCHMARK(release_handler);

void debug_parse_and_render(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    host::html_template::load_result loaded = host::html_template::load_folder(page_folder);
    out.clear();
    if (!loaded.set || loaded.set->execute("index.html", out)) {
      state.SkipWithError("loading or rendering failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(debug_parse_and_render);

}  // namespace

BENCHMARK_MAIN();
